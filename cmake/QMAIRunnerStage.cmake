# Staging of the worker's routing parameter files, kept out of QMAIRunner/CMakeLists.txt.

# Copies the parameter files of SourceDir into StageDir/data (beside the program's Linux/ folder);
# target QMAIRunnerData.
function(qmairunner_stage_data StageDir SourceDir)
  set(Staged)
  foreach(File gate_params.json p2_params.json stone_gate_params.json stone_params.json)
    add_custom_command(OUTPUT ${StageDir}/data/${File}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SourceDir}/${File} ${StageDir}/data/${File}
      DEPENDS ${SourceDir}/${File})
    list(APPEND Staged ${StageDir}/data/${File})
  endforeach()
  add_custom_target(QMAIRunnerData ALL DEPENDS ${Staged})
endfunction()
