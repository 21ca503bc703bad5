# The package's whole IPv4 search against 0, 1, 10 and 30 snmpd agents in namespaces (needs root).
vf_bench(discovery_search discovery_search_bench.cpp LINK varudur vf_test_support GTest::gtest)
target_include_directories(bench_discovery_search PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The broadcast search on crowded links (thousands of hosts from one responder, an answer storm).
vf_bench(discovery_crowd discovery_crowd_bench.cpp LINK vf_discovery vf_test_support GTest::gtest)
target_include_directories(bench_discovery_crowd PRIVATE ${PROJECT_SOURCE_DIR}/tests)
