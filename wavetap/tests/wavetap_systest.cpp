#include "simtest.h"

#include <gtest/gtest.h>
