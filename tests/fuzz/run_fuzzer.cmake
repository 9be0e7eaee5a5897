# One short, repeatable fuzz run for CTest: a fixed seed and run count, new
# inputs kept in a fresh scratch folder (libFuzzer adds them to the first
# corpus folder it is given), the committed seeds only read.
# libFuzzer scans the heap for leaks after every input whose allocations and
# frees do not balance, as OpenSSL's often do not; a small ASan quarantine
# keeps that scan short. Options already set still win.
set(ENV{ASAN_OPTIONS} "quarantine_size_mb=16:$ENV{ASAN_OPTIONS}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/corpus)
execute_process(
  COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -artifact_prefix=${WORK_DIR}/
    ${WORK_DIR}/corpus ${SEEDS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the input that broke it is in ${WORK_DIR}")
endif()
