# The same options must give the same report on every run, so that two
# versions of the plugin can be compared and a failing run replayed. Plays the
# same short show twice, into folders of different names (which must not
# matter), and compares the two reports: every figure, verdict and note, all
# but the line with the real and CPU time the show took.
# Run with -DSHOW=<tarvido-show> -DWORK=<scratch folder> -DARGS=<the show's
# options, separated by "|">.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "|" ";" args "${ARGS}")
foreach(run first second-run)
  execute_process(COMMAND ${SHOW} ${args} --out ${WORK}/${run}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the run into ${run} failed (exit ${rc}): ${err}")
  endif()
  file(READ ${WORK}/${run}/report.txt report)
  string(REGEX REPLACE "\nThe show took [^\n]*" "" report "${report}")
  string(REPLACE "${WORK}/${run}/" "<out>/" report "${report}")
  string(FIND "${report}" "Pictures in <out>/" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the report of ${run} does not name its folder as expected:\n${report}")
  endif()
  file(WRITE ${WORK}/${run}.txt "${report}")
  set(report_${run} "${report}")
endforeach()
if(NOT report_first STREQUAL report_second-run)
  # The differing lines, then the verdict.
  execute_process(COMMAND diff -u ${WORK}/first.txt ${WORK}/second-run.txt)
  message(FATAL_ERROR "two runs with the same options gave different reports (compared: ${WORK}/first.txt "
                      "and ${WORK}/second-run.txt)")
endif()
