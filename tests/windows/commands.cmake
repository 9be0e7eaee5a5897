# The setup command and the operator command end to end under Wine (run by CTest on the Windows
# build): a node folder prepared, files (one by a name that is not ASCII) and a folder published
# and extracted back byte for byte, a health check that finds nothing wrong but the missing
# fingers; then a second node folder beside it, a swicharoo with it through a second process and
# its pipes, an audit of what it holds, and a lost item file restored from copies.
#   cmake -DSETUP=... -DCLI=... -DEMULATOR=... -DWORK_DIR=... -P commands.cmake

function(run expected_status)
  run_in(${WORK_DIR} ${expected_status} ${ARGN})
  set(output "${output}" PARENT_SCOPE)
endfunction()

function(run_in folder expected_status)
  execute_process(COMMAND ${EMULATOR} ${ARGN} WORKING_DIRECTORY ${folder}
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

# A file whose own name is not ASCII: the item takes that name, and an extraction without -o
# writes the file back under it.
file(WRITE "${WORK_DIR}/größe.bin" "${noise}")
run(0 ./${cli_name} publish größe.bin)
file(MAKE_DIRECTORY ${WORK_DIR}/fetched)
run_in(${WORK_DIR}/fetched 0 ../${cli_name} --node .. extract größe.bin)
expect_same_file(größe.bin fetched/größe.bin)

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

run(0 ./${cli_name} check)
foreach(healthy database_integrity identity_key_pair item_files interrupted_publications)
  string(REGEX MATCH "ok +${healthy}\n" found "${output}")
  if(NOT found)
    message(FATAL_ERROR "check does not find ${healthy} healthy:\n${output}")
  endif()
endforeach()
expect_line("  - [data.bin] has 0 of 10 wanted copies of its current version")
run(1 ./${cli_name} check --strict)

# The other node: its own key pair, and another port on the same address, which the exchange
# would otherwise refuse as this node's own.
file(MAKE_DIRECTORY ${WORK_DIR}/other)
file(COPY ${SETUP} DESTINATION ${WORK_DIR}/other)
run_in(${WORK_DIR}/other 0 ./${setup_name} --generate)
foreach(node . other)
  run(0 ./${cli_name} --node ${node} config set ip 127.0.0.1)
endforeach()
run(0 ./${cli_name} --node other config set port 46001)
run(0 ./${cli_name} --node other publish other.bin)
run(0 ./${cli_name} exchange other)
run(0 ./${cli_name} audit other)
string(REGEX MATCH "audited 1 finger at other: 1 checked, 0 failed, [0-9.]+ s\n$" audited "${output}")
if(NOT audited)
  message(FATAL_ERROR "the audit of the one copy held did not pass:\n${output}")
endif()

# Every item file lost: the one the other node holds comes back from it, the rest from a backup
# folder of item files.
file(MAKE_DIRECTORY ${WORK_DIR}/backup)
file(GLOB item_files ${WORK_DIR}/data/local/*.aes)
file(COPY ${item_files} DESTINATION ${WORK_DIR}/backup)
file(REMOVE ${item_files})
run(0 ./${cli_name} restore --from other backup)
run(0 ./${cli_name} extract data.bin -o data.again)
expect_same_file(data.bin data.again)
