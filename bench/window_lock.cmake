# Uncontended window lock (pagebay_lock + pagebay_unlock) beside a bare robust, recursive,
# process-shared mutex in the same run; an allocation and its free.
add_executable(window_lock_bench ${CMAKE_CURRENT_LIST_DIR}/window_lock_bench.cc)
target_link_libraries(window_lock_bench PRIVATE platform benchmark::benchmark)
