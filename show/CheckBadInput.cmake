# Bad options and unreadable footage: every case must end with a clear error
# on stderr and a non-zero exit status, and must leave nothing in or beside
# the output folder. Run with -DSHOW=<tarvido-show> -DWORK=<scratch folder>.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/not-a-video.avi "this is text, not video\n")
file(WRITE ${WORK}/a-file "")

# One case per entry, its arguments separated by "|"; the expected words of
# the error message after "=>".
set(cases
  "--size|10x10=>--size"
  "--size|640by360=>--size"
  "--scenario|nope=>unknown scenario"
  "--seconds|abc=>not a number"
  "--noise|2=>outside"
  "--coverage|0=>outside"
  "--host-fps|-60=>outside"
  "--seed|1.5=>--seed"
  "--bogus|1=>unknown option"
  "--latency-ms=>needs a value"
  "stray=>unexpected argument"
  "--scenario|footage|--footage|${WORK}/missing.avi=>cannot open footage"
  "--scenario|footage|--footage|${WORK}/not-a-video.avi=>footage"
  "--scenario|footage|--camera-fps|10=>12.5 fps"
  "--out|${WORK}/a-file=>not a folder"
  "--out|${WORK}/no/such/parent=>does not exist")
foreach(case IN LISTS cases)
  string(REPLACE "=>" ";" parts "${case}")
  list(GET parts 0 argText)
  list(GET parts 1 expected)
  string(REPLACE "|" ";" args "${argText}")
  execute_process(COMMAND ${SHOW} --out ${WORK}/out ${args}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(rc EQUAL 0)
    message(SEND_ERROR "'${argText}' was accepted (exit 0)")
  endif()
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "'${argText}': the error does not mention '${expected}': ${err}")
  endif()
  file(GLOB left LIST_DIRECTORIES true ${WORK}/out ${WORK}/.out.* ${WORK}/.a-file.*)
  if(left)
    message(SEND_ERROR "'${argText}' left ${left} behind")
  endif()
endforeach()

# --help is not an error.
execute_process(COMMAND ${SHOW} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "--scenario")
  message(SEND_ERROR "--help failed (${rc}): ${out}")
endif()
