// The source of jov_test_pch: the target only exists to build the test programs' precompiled header.
