// /dev/sweeploop: the sweep loop driver and a small sweep engine behind it.
//
// It keeps the sweep parameters (a set changes what the next get returns),
// answers queries with a reply (response id 3) carrying CmdId and the data,
// acknowledges the sweep mode (87) and idle state (129) commands with
// response id 4, and after start sweep (70) streams data messages of point
// records (a noise floor with two peaks) until stop sweep (71), starting over
// at point 0 when not stopped. Parameters, registers and the idle state live
// as long as the device host; a sweep belongs to the open file that started it.
//
// Covers:
//   /dev/sweeploop  fuse  the sweep loop driver
//
// Scenario:
//   sweeploop.noreply ID  (each) `/dev/sweeploop` sends no reply, acknowledgement or (for 70) sweep data
//                         for command ID
//   sweeploop.wronglength ID N|-1|-2  (each) the reply to command ID carries N data bytes (`TotalLength`
//                                     N + 6); -1 or -2 cuts the message to 5 or 4 bytes
//   sweeploop.unrelated ID N [data]  (each) N other messages come before the answer to ID: replies to
//                                    command 0, or data messages
//   sweeploop.delay ID MS      (each) the answer to ID (for 70: the first data message) is ready only MS ms
//                              after the command
//   sweeploop.lateby ID READS  (each) the reply to ID is found only after READS reads found nothing (one
//                              console poll is 2001 reads), so it is late by polls at any speed
//   sweeploop.ackother ID OTHER  (each) the acknowledgement of ID (87, 129) carries CmdId OTHER
//   sweeploop.writefail ID     (each) writes of command ID fail (EIO)
//   sweeploop.writeshort ID N  (each) writes of command ID report N bytes taken
//   sweeploop.text K [raw]     (each) a text message (id 1) after the K-th data message of a sweep; raw:
//                              its last byte is not 0
//   sweeploop.datalen K LEN    (each) the K-th data message of a sweep says `TotalLength` LEN (cut to LEN
//                              bytes when shorter)
//   sweeploop.datapause K MS   (each) the K-th data message of a sweep comes MS ms late
//   sweeploop.records N        point records per data message (default 10)
//   sweeploop.set ID HEX       (each) preset the value of set command ID (its bytes in hex)
//
// Record (sweeploop.log), besides every open, write, read and close in hex:
// "sweep" (start with the settings it runs with, restart, stop), "set" (id
// and value), "hw" (id and payload of the debug menus' settings, registers
// and frequencies), "idle", "fault".
//
// The debug menus' commands: frequencies (28, 38, 57 in Hz; 29, 58 in MHz)
// answer the actual frequency in Hz on the synthesizer's step; LO1 and LO2
// register reads (43, 52) answer what 39 and 51 wrote (0 before); 40 answers
// 2.5 V (8 data bytes), 49 and 50 the reference and system temperatures.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "devhost.h"

namespace
{

using Bytes = std::vector<uint8_t>;

constexpr uint16_t RESP_TEXT = 1, RESP_DATA = 2, RESP_REPLY = 3, RESP_ACK = 4;

struct Param {
    int get_id;
    size_t size;
};

// Set command -> its get command and value size.
const std::map<int, Param> PARAMS = {
    {74, {75, 16}}, {76, {77, 4}}, {78, {79, 4}}, {91, {92, 1}}, {81, {82, 1}},
    {83, {84, 1}},  {85, {86, 1}}, {87, {88, 1}}, {89, {90, 4}}, {93, {95, 8}},
};

struct Faults {
    std::set<int> noreply, writefail;
    std::map<int, int> wronglength, delay_ms, lateby, ackother, writeshort;
    std::map<int, std::pair<int, bool>> unrelated; // count, data messages
    std::map<int, bool> text_after;                // K -> raw
    std::map<int, int> datalen, datapause_ms;
    int records = 10;
};

struct Engine {
    std::map<int, Bytes> values;                           // by set id
    std::map<int, std::map<uint32_t, uint32_t>> registers; // by set command
    int idle = 0;
    Faults faults;
};

Engine g;

struct FileState {
    bool sweeping = false;
    int next_point = 0;
    int sweep_no = 0;
    int data_sent = 0;      // data messages of this sweep
    int text_done_at = -1;  // data_sent when the last text went out
    bool first_data = true; // for the delay of 70
};

const DeviceModel &model();

void note(DevFile &f, const char *event, const std::string &detail)
{
    dev_record(model(), f.id, event, detail);
}

void put16(Bytes &b, size_t off, unsigned v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

Bytes f64_bytes(double v)
{
    Bytes b(8);
    memcpy(b.data(), &v, 8); // the host is little-endian, as the message is
    return b;
}

Bytes f32_bytes(float v)
{
    Bytes b(4);
    memcpy(b.data(), &v, 4);
    return b;
}

Bytes i32_bytes(int32_t v)
{
    Bytes b(4);
    put32(b, 0, static_cast<uint32_t>(v));
    return b;
}

Bytes message(uint16_t id, uint16_t cmd, const Bytes &data)
{
    Bytes m(6 + data.size());
    put16(m, 0, static_cast<unsigned>(m.size()));
    put16(m, 2, id);
    put16(m, 4, cmd);
    std::copy(data.begin(), data.end(), m.begin() + 6);
    return m;
}

int display_points()
{
    const Bytes &v = g.values[89];
    int n = static_cast<int32_t>(get32(v.data()));
    return n < 1 ? 1 : (n > 65536 ? 65536 : n);
}

// Amplitude in hundredths of a dB: a noise floor with two peaks.
int32_t amplitude(int sweep, int point, int points)
{
    uint32_t h = static_cast<uint32_t>(sweep * 7919 + point) * 2654435761u;
    double level = -9000 + static_cast<double>(h >> 24) * 2.0;
    const double peaks[][2] = {{0.25, 6500}, {0.66, 4000}};
    for (const auto &pk : peaks) {
        double w = points / 60.0 + 1.0;
        double d = (point - pk[0] * points) / w;
        level += pk[1] * std::exp(-d * d);
    }
    return static_cast<int32_t>(level);
}

// The settings a sweep runs with, as its start is recorded: the point count,
// the start and stop frequencies, resolution and video bandwidths (Hz), the
// attenuation (dB), the sweep time (s) and the unit of the amplitudes.
std::string sweep_settings()
{
    // A value a scenario preset shorter than its size reads as zeros beyond.
    auto field = [](int id, size_t at, void *to, size_t n) {
        const Bytes &v = g.values[id];
        memset(to, 0, n);
        if (v.size() >= at + n)
            memcpy(to, v.data() + at, n);
    };
    double start = 0, stop = 0, time_s = 0;
    int32_t rbw = 0, vbw = 0;
    uint8_t atten = 0;
    field(74, 0, &start, 8);
    field(74, 8, &stop, 8);
    field(76, 0, &rbw, 4);
    field(78, 0, &vbw, 4);
    field(81, 0, &atten, 1);
    field(93, 0, &time_s, 8);
    char buf[256];
    snprintf(buf, sizeof buf,
             "points=%d from=%.15g to=%.15g rbw=%d vbw=%d atten=%u sweeptime=%.15g amplitude=0.01dB",
             display_points(), start, stop, rbw, vbw, atten, time_s);
    return buf;
}

// The synthesizers land on their own steps: LO1, the tune-to frequency and
// the TG are fractional-N from the 10 MHz reference (modulus 4096), LO2 and
// the TG LO integer-N on 250 kHz. Actual then differs from requested.
constexpr double FRACTIONAL_STEP_HZ = 10e6 / 4096;
constexpr double INTEGER_STEP_HZ = 250e3;

double synthesized(double requested_hz, double step)
{
    return std::round(requested_hz / step) * step;
}

void queue_unrelated(DevFile &f, FileState &s, int id)
{
    auto it = g.faults.unrelated.find(id);
    if (it == g.faults.unrelated.end())
        return;
    for (int i = 0; i < it->second.first; i++) {
        if (it->second.second) {
            Bytes d = message(RESP_DATA, 0, Bytes(4 + 6));
            put16(d, 10, static_cast<unsigned>(s.next_point));
            dev_queue(f, d);
        } else
            dev_queue(f, message(RESP_REPLY, 0, {}));
    }
    note(f, "fault", "unrelated " + std::to_string(id) + " " + std::to_string(it->second.first));
}

// The answer to command id (a reply or an acknowledgement), with the faults.
void answer(DevFile &f, FileState &s, int id, uint16_t resp, Bytes data)
{
    if (g.faults.noreply.count(id)) {
        note(f, "fault", "noreply " + std::to_string(id));
        return;
    }
    int cut = 0; // a negative length cuts the header short: -1 gives a 5-byte message
    if (auto it = g.faults.wronglength.find(id); it != g.faults.wronglength.end()) {
        data.resize(static_cast<size_t>(std::max(0, it->second)));
        cut = std::max(-2, std::min(0, it->second));
    }
    uint16_t cmd = static_cast<uint16_t>(id);
    if (auto it = g.faults.ackother.find(id); resp == RESP_ACK && it != g.faults.ackother.end())
        cmd = static_cast<uint16_t>(it->second);
    queue_unrelated(f, s, id);
    double delay = 0;
    if (auto it = g.faults.delay_ms.find(id); it != g.faults.delay_ms.end())
        delay = it->second / 1000.0;
    Bytes m = message(resp, cmd, data);
    if (cut < 0) {
        m.resize(m.size() - static_cast<size_t>(-cut));
        put16(m, 0, static_cast<unsigned>(m.size()));
    }
    if (auto it = g.faults.lateby.find(id); it != g.faults.lateby.end())
        dev_queue_after_reads(f, m, it->second);
    else
        dev_queue(f, m, delay);
}

void drop_sweep_messages(DevFile &f)
{
    std::deque<Message> kept;
    for (auto &m : f.queue) {
        unsigned id = m.bytes.size() >= 4 ? (m.bytes[2] | (m.bytes[3] << 8)) : 0;
        if (id != RESP_DATA && id != RESP_TEXT)
            kept.push_back(std::move(m));
    }
    f.queue.swap(kept);
}

void handle(DevFile &f, FileState &s, int id, const uint8_t *pay, size_t n)
{
    if (auto it = PARAMS.find(id); it != PARAMS.end()) {
        if (n != it->second.size) {
            note(f, "fault", "set " + std::to_string(id) + " with " + std::to_string(n) + " bytes ignored");
        } else {
            g.values[id] = Bytes(pay, pay + n);
            note(f, "set", std::to_string(id) + " " + dev_hex(pay, n));
        }
        if (id == 87)
            answer(f, s, id, RESP_ACK, {});
        return;
    }
    for (const auto &[set_id, p] : PARAMS)
        if (p.get_id == id) {
            answer(f, s, id, RESP_REPLY, g.values[set_id]);
            return;
        }
    double freq = 0;
    if (n >= 8)
        memcpy(&freq, pay, 8);
    switch (id) {
    case 70:
        if (g.faults.noreply.count(70)) {
            note(f, "fault", "noreply 70");
            return;
        }
        drop_sweep_messages(f);
        s.sweeping = true;
        s.next_point = 0;
        s.data_sent = 0;
        s.text_done_at = -1;
        s.first_data = true;
        queue_unrelated(f, s, 70);
        note(f, "sweep", "start " + sweep_settings());
        return;
    case 71:
        if (s.sweeping)
            note(f, "sweep", "stop");
        s.sweeping = false;
        drop_sweep_messages(f);
        return;
    case 129:
        if (n >= 1) {
            g.idle = pay[0];
            note(f, "idle", std::to_string(g.idle));
        }
        answer(f, s, id, RESP_ACK, {});
        return;
    case 28:
    case 38:
    case 57:
        note(f, "hw", std::to_string(id) + " " + dev_hex(pay, n));
        answer(f, s, id, RESP_REPLY, f64_bytes(synthesized(freq, FRACTIONAL_STEP_HZ)));
        return;
    case 29:
    case 58:
        note(f, "hw", std::to_string(id) + " " + dev_hex(pay, n));
        answer(f, s, id, RESP_REPLY, f64_bytes(synthesized(freq * 1e6, INTEGER_STEP_HZ)));
        return;
    case 39:
    case 51:
    case 54:
    case 55:
        note(f, "hw", std::to_string(id) + " " + dev_hex(pay, n));
        if (n >= 8)
            g.registers[id][get32(pay)] = get32(pay + 4);
        return;
    case 43:
    case 52:
        if (n >= 4) {
            uint32_t v = g.registers[id == 43 ? 39 : 51][get32(pay)];
            answer(f, s, id, RESP_REPLY, i32_bytes(static_cast<int32_t>(v)));
        }
        return;
    case 40: {
        Bytes v = f32_bytes(2.5f);
        v.resize(8);
        answer(f, s, id, RESP_REPLY, v);
        return;
    }
    case 49:
        answer(f, s, id, RESP_REPLY, f32_bytes(38.5f));
        return;
    case 50:
        answer(f, s, id, RESP_REPLY, f32_bytes(45.25f));
        return;
    default:
        // Settings of the signal path: taken, nothing to answer.
        note(f, "hw", std::to_string(id) + " " + dev_hex(pay, n));
        return;
    }
}

int on_write(DevFile &f, const uint8_t *p, size_t n)
{
    auto &s = *static_cast<FileState *>(f.state);
    if (n < 4) {
        note(f, "fault", "message of " + std::to_string(n) + " bytes ignored");
        return static_cast<int>(n);
    }
    int id = p[2] | (p[3] << 8);
    if (g.faults.writefail.count(id)) {
        note(f, "fault", "writefail " + std::to_string(id));
        return -EIO;
    }
    handle(f, s, id, p + 4, n - 4);
    if (auto it = g.faults.writeshort.find(id); it != g.faults.writeshort.end())
        return it->second;
    return static_cast<int>(n);
}

void next_data_message(DevFile &f, FileState &s)
{
    const Faults &ft = g.faults;
    if (auto it = ft.text_after.find(s.data_sent);
        it != ft.text_after.end() && s.text_done_at != s.data_sent) {
        std::string text = "Sweep engine note " + std::to_string(s.data_sent) + "\n";
        Bytes m(4 + text.size() + 1);
        put16(m, 0, static_cast<unsigned>(m.size()));
        put16(m, 2, RESP_TEXT);
        memcpy(m.data() + 4, text.data(), text.size());
        m.back() = it->second ? '!' : 0;
        s.text_done_at = s.data_sent;
        dev_queue(f, m);
        return;
    }
    const int points = display_points();
    const int k = std::min(ft.records, points - s.next_point);
    Bytes m(10 + 6 * static_cast<size_t>(k));
    put16(m, 0, static_cast<unsigned>(m.size()));
    put16(m, 2, RESP_DATA);
    put16(m, 4, static_cast<unsigned>(s.sweep_no));
    put16(m, 6, static_cast<unsigned>(s.next_point));
    put16(m, 8, static_cast<unsigned>(k));
    for (int i = 0; i < k; i++) {
        int pt = s.next_point + i;
        put16(m, 10 + 6 * static_cast<size_t>(i), static_cast<unsigned>(pt));
        put32(m, 12 + 6 * static_cast<size_t>(i), static_cast<uint32_t>(amplitude(s.sweep_no, pt, points)));
    }
    s.data_sent++;
    if (auto it = ft.datalen.find(s.data_sent); it != ft.datalen.end()) {
        if (it->second >= 4 && static_cast<size_t>(it->second) < m.size())
            m.resize(static_cast<size_t>(it->second));
        put16(m, 0, static_cast<unsigned>(it->second));
        note(f, "fault", "datalen " + std::to_string(s.data_sent) + " " + std::to_string(it->second));
    }
    double delay = 0;
    if (auto it = ft.datapause_ms.find(s.data_sent); it != ft.datapause_ms.end())
        delay = it->second / 1000.0;
    if (s.first_data) {
        if (auto it = ft.delay_ms.find(70); it != ft.delay_ms.end())
            delay += it->second / 1000.0;
        s.first_data = false;
    }
    dev_queue(f, m, delay);
    s.next_point += k;
    if (s.next_point >= points) {
        s.next_point = 0;
        s.sweep_no++;
        note(f, "sweep", "restart");
    }
}

void on_idle_read(DevFile &f)
{
    auto &s = *static_cast<FileState *>(f.state);
    if (s.sweeping && f.queue.empty())
        next_data_message(f, s);
}

int on_open(DevFile &f)
{
    f.state = new FileState();
    return 0;
}

void on_release(DevFile &f)
{
    delete static_cast<FileState *>(f.state);
    f.state = nullptr;
}

Bytes from_hex(const std::string &h)
{
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

int num(const std::vector<std::string> &a, size_t i, int fallback = 0)
{
    return i < a.size() ? std::atoi(a[i].c_str()) : fallback;
}

void init(const Scenario &sc)
{
    g = Engine{};
    g.values[74] = f64_bytes(9000.0);
    {
        Bytes stop = f64_bytes(6e9);
        g.values[74].insert(g.values[74].end(), stop.begin(), stop.end());
    }
    g.values[76] = i32_bytes(1000000);
    g.values[78] = i32_bytes(300000);
    g.values[91] = {0};
    g.values[81] = {10};
    g.values[83] = {0};
    g.values[85] = {0};
    g.values[87] = {0};
    g.values[89] = i32_bytes(551);
    g.values[93] = f64_bytes(0.05);

    Faults &ft = g.faults;
    for (auto &a : sc.all("sweeploop.noreply"))
        ft.noreply.insert(num(a, 0));
    for (auto &a : sc.all("sweeploop.writefail"))
        ft.writefail.insert(num(a, 0));
    for (auto &a : sc.all("sweeploop.wronglength"))
        ft.wronglength[num(a, 0)] = num(a, 1);
    for (auto &a : sc.all("sweeploop.delay"))
        ft.delay_ms[num(a, 0)] = num(a, 1);
    for (auto &a : sc.all("sweeploop.lateby"))
        ft.lateby[num(a, 0)] = num(a, 1);
    for (auto &a : sc.all("sweeploop.ackother"))
        ft.ackother[num(a, 0)] = num(a, 1);
    for (auto &a : sc.all("sweeploop.writeshort"))
        ft.writeshort[num(a, 0)] = num(a, 1);
    for (auto &a : sc.all("sweeploop.unrelated"))
        ft.unrelated[num(a, 0)] = {num(a, 1, 1), a.size() > 2 && a[2] == "data"};
    for (auto &a : sc.all("sweeploop.text"))
        ft.text_after[num(a, 0)] = a.size() > 1 && a[1] == "raw";
    for (auto &a : sc.all("sweeploop.datalen"))
        ft.datalen[num(a, 0)] = num(a, 1);
    for (auto &a : sc.all("sweeploop.datapause"))
        ft.datapause_ms[num(a, 0)] = num(a, 1);
    if (sc.has("sweeploop.records"))
        ft.records = std::max(1, std::min(680, std::atoi(sc.get("sweeploop.records").c_str())));
    for (auto &a : sc.all("sweeploop.set"))
        if (a.size() > 1)
            g.values[num(a, 0)] = from_hex(a[1]);
}

const DeviceModel &model()
{
    static DeviceModel m{.path = "sweeploop",
                         .record = "sweeploop.log",
                         .init = init,
                         .on_open = on_open,
                         .on_write = on_write,
                         .on_idle_read = on_idle_read,
                         .on_release = on_release};
    return m;
}

DeviceRegistrar reg(model());

} // namespace
