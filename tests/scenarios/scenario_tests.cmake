# The scenario tests, defined when CTest runs rather than when the build is configured: a new
# NAME.toml in this folder is a test at once, with no build or configure first, and the image's
# runs of the library (scenario_image.NAME) appear as soon as the target build has made the image.
# CTest includes this file through the generated one beside the tests (CMakeLists.txt), which sets
# SIM, EXPECT, ROUND_TRIP, LIBRARY, SHIPPED, IMAGE, STACK_LIMIT, PYTHON and SAME_CLOCK. Each run
# expects the exit status its transcript's verdict gives (tests/Tools/expect_run.sh). Each is also
# recorded (--record) and the recording replayed, for the same console and exit status
# (tests/Tools/record_round_trip.sh): record.NAME, on the image record_image.NAME. With the image,
# each run also goes on both boards and their traces are compared line by line
# (scenario_clock.NAME, tests/Tools/same_clock.py): the same lines, each within 1 ms of the
# start-up offset but for a rare wait that ends a tick apart.

function(scenario_run name)
  set(golden ${LIBRARY}/${name}.console)
  add_test(scenario.${name} bash ${EXPECT} ${SIM} verdict ${golden} ${ARGN})
  add_test(record.${name} bash ${ROUND_TRIP} ${SIM} -- ${ARGN})
  if(EXISTS ${IMAGE})
    add_test(record_image.${name} bash ${ROUND_TRIP} ${SIM} --image ${IMAGE} -- ${ARGN})
    add_test(scenario_image.${name} bash ${EXPECT} ${SIM} verdict ${golden} --image ${IMAGE}
             ${ARGN})
    set_tests_properties(scenario_image.${name} PROPERTIES ENVIRONMENT STACK_LIMIT=${STACK_LIMIT})
    if(PYTHON)
      add_test(scenario_clock.${name} ${PYTHON} ${SAME_CLOCK} ${SIM} ${IMAGE} ${ARGN})
    endif()
  endif()
endfunction()

# Every NAME.EXTENSION here, each run with OPTION and its file.
function(scenario_files extension option)
  file(GLOB files RELATIVE ${LIBRARY} ${LIBRARY}/*.${extension})
  list(SORT files)
  foreach(file IN LISTS files)
    string(REGEX REPLACE "\\.${extension}$" "" name ${file})
    scenario_run(${name} ${option} ${LIBRARY}/${file})
  endforeach()
endfunction()

# The library: every NAME.toml here.
scenario_files(toml --scenario)
# Recordings (lte-sim --record): every NAME.replay here, a session kept as it was said.
scenario_files(replay --replay)

# The shipped files of scenarios/, as a user runs them.
scenario_run(default --scenario ${SHIPPED}/default.toml)
scenario_run(late_boot --scenario ${SHIPPED}/late_boot.toml)
scenario_run(no_sim --scenario ${SHIPPED}/no_sim.toml)
scenario_run(noisy_link --scenario ${SHIPPED}/noisy_link.toml)
scenario_run(start_up_replay --replay ${SHIPPED}/start_up.replay)
