// Whatever the sweep loop sends: one message from the device, taken by the
// sweep and by a parameter query, never reads or writes outside the buffer.
#include "fuzz/rfbench_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > sweep_msg::MAX_LENGTH)
        return 0;
    fake::FakeDriver &driver = fuzz_sweep_loop();
    plot_file_path = "/dev/null";
    sweep_cycles = 1;
    debug_messages = true;
    for (int pass = 0; pass < 2; pass++) {
        driver.reply(fake::Bytes(data, data + size));
        if (pass == 0) {
            sweep_once();
        } else {
            ParamValue v{};
            query_param(static_cast<int>(data[0] % PARAM_COUNT), &v);
        }
        fuzz_settle(driver);
    }
    return 0;
}
