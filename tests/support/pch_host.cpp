// Only the host of the test programs' precompiled header (tests/CMakeLists.txt).
