// The headers most test sources include, all from outside the project, compiled once for every
// test program (tests/CMakeLists.txt). The project's own headers stay out, so a test that lacks
// one of their includes still fails to build.
#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
