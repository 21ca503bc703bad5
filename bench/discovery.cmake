# The package's whole IPv4 search against 0, 1, 10 and 30 snmpd agents in namespaces (needs root).
vf_bench(discovery_search discovery_search_bench.cpp LINK varudur vf_test_support GTest::gtest)
target_include_directories(bench_discovery_search PRIVATE ${PROJECT_SOURCE_DIR}/tests)
