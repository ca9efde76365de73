# Installs the build tree into a fresh prefix, then configures, builds and runs the consumer
# project in tests/install against the installed package.
set(prefix "${BINARY_DIR}/install-test/prefix")
set(consumer "${BINARY_DIR}/install-test/consumer")
file(REMOVE_RECURSE "${BINARY_DIR}/install-test")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
# The sanitizers the tree was built with (-fsanitize=... flags, empty for a plain tree).
set(flags "${SANITIZE_FLAGS}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/install" -B "${consumer}" -G "${GENERATOR}"
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${consumer}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the consumer failed: ${rc}")
endif()
execute_process(COMMAND "${consumer}/consumer" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "consumer printed: ${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer failed: ${rc}")
endif()
# One line per library: velomdsp, sofa, aurn, velommax, maxhost, jxm, kelvory, wovel_core, sdif.
set(expected "0.100000001\n1.0.4\n48000\n42\nconsumer\nnumber class\n2\n1\n1NVT\n")
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the consumer printed \"${out}\", expected \"${expected}\"")
endif()
