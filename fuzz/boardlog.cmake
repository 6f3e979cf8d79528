# The text libboardlog_hal reads from the kernel and from programs: /proc/mtd and /etc/mtab
# lines, volume name files, PCI addresses and hwid files.
fwd_add_fuzzer(boardlog_text_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/boardlog_text_fuzz.cc LIBS boardlog_hal_internal)
