# Shows that the compiler refuses a wrong-thread use of a ThreadChecker's members: the snippet
# thread_checker_analysis.cpp compiles as it is and does not compile with WRONG_THREAD, where a
# worker thread writes a member guarded by the checker and calls a member that requires it.
#   cmake -DCLANG=<clang++> -DSOURCE=<snippet> -DINCLUDE=<quibs/src> -P thread_checker_analysis.cmake
set(command ${CLANG} -std=c++20 -fsyntax-only -Wthread-safety -Werror -I${INCLUDE} ${SOURCE})

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the snippet's right-thread form does not compile:\n${output}")
endif()

execute_process(COMMAND ${command} -DWRONG_THREAD RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the snippet's wrong-thread form compiles: the thread-safety analysis let it through")
endif()
foreach(expected "writing variable 'ticks_' requires holding thread 'thread_'"
                 "calling function 'Flush' requires holding thread 'thread_'")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the wrong-thread form failed without \"${expected}\":\n${output}")
  endif()
endforeach()
message(STATUS "the wrong-thread form is refused:\n${output}")
