# The setup command and the operator command end to end under Wine (run by CTest on the Windows
# build): a node folder prepared, a file and a folder published and extracted back byte for byte,
# and a health check that finds nothing wrong but the missing fingers.
#   cmake -DSETUP=... -DCLI=... -DEMULATOR=... -DWORK_DIR=... -P commands.cmake

function(run expected_status)
  execute_process(COMMAND ${EMULATOR} ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "${ARGN}: exit ${status}, not ${expected_status}\n${output}\n${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

function(expect_line text)
  string(FIND "${output}" "${text}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line \"${text}\" in:\n${output}")
  endif()
endfunction()

function(expect_same_file a b)
  file(SHA256 ${WORK_DIR}/${a} hash_a)
  file(SHA256 ${WORK_DIR}/${b} hash_b)
  if(NOT hash_a STREQUAL hash_b)
    message(FATAL_ERROR "${b} differs from ${a}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/tree/sub)
file(COPY ${SETUP} ${CLI} DESTINATION ${WORK_DIR})
get_filename_component(setup_name ${SETUP} NAME)
get_filename_component(cli_name ${CLI} NAME)

# Nothing listens on the discard port of the loopback: the responder fails at once.
set(ENV{KARVELT_IP_RESPONDER} "127.0.0.1:9")
run(0 ./${setup_name} --generate)
expect_line("./kvt.exe -p ip 123.1.2.3")
expect_line("./kvt.exe -test")
foreach(made karvelt.db secret_key public_key trans)
  if(NOT EXISTS ${WORK_DIR}/${made})
    message(FATAL_ERROR "setup made no ${made}")
  endif()
endforeach()

# A file with every byte value but NUL, which CMake strings cannot hold (no text-mode translation
# may touch it), a folder with a non-ASCII name inside.
string(RANDOM LENGTH 4000 noise)
foreach(byte RANGE 1 255)
  string(ASCII ${byte} character)
  string(APPEND noise "${character}\r\n\n")
endforeach()
file(WRITE ${WORK_DIR}/data.bin "${noise}")
file(WRITE ${WORK_DIR}/tree/a.txt "line one\nline two\r\n")
file(WRITE "${WORK_DIR}/tree/sub/grüße.txt" "${noise}")

run(0 ./${cli_name} publish data.bin)
run(0 ./${cli_name} publish tree)
run(0 ./${cli_name} extract data.bin -o data.out)
expect_same_file(data.bin data.out)
run(0 ./${cli_name} extract tree --unpack restored)
expect_same_file(tree/a.txt restored/tree/a.txt)
expect_same_file("tree/sub/grüße.txt" "restored/tree/sub/grüße.txt")

# The same name in other case would share the item file on Windows.
file(WRITE ${WORK_DIR}/other.bin "other")
run(1 ./${cli_name} publish other.bin --name DATA.bin)
expect_line("#Error: cannot use the data name [DATA.bin] (it differs from the item [data.bin] only in case, which Windows ignores)")
# A device name would reach the device, not an item file (the reason's text is the name rule's).
run(1 ./${cli_name} publish other.bin --name con.txt)
string(FIND "${output}" "#Error: cannot use the data name [con.txt] (" at)
if(at EQUAL -1)
  message(FATAL_ERROR "publishing as con.txt was not refused:\n${output}")
endif()

run(1 ./${cli_name} check)
foreach(healthy database_integrity identity_key_pair item_files interrupted_publications)
  string(REGEX MATCH "ok +${healthy}\n" found "${output}")
  if(NOT found)
    message(FATAL_ERROR "check does not find ${healthy} healthy:\n${output}")
  endif()
endforeach()
expect_line("  - [data.bin] has 0 of 10 wanted fingers")
