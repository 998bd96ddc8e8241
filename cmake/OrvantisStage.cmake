# Staging and generated fixtures of the map library, kept out of Orvantis/CMakeLists.txt.
include(VelmoraFixtures)

set(ORVANTIS_FIXTURE_SCRIPT ${CMAKE_SOURCE_DIR}/Tools/Fixtures/orvantis/make_orvantis_fixtures.py)

# The runnable layout under StageDir: the library, ONNX Runtime beside it, and a generated demo
# data folder (meta.json, data/*.json, data/g.onnx). Target OrvantisStage builds it; the cache
# variable ORVANTIS_STAGED_LIBRARY names the staged library for other targets' tests.
function(orvantis_stage Library StageDir)
  add_custom_command(TARGET ${Library} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${StageDir}
    # Copy then rename, so a process that has the staged copy mapped is never overwritten in place.
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${Library}> ${StageDir}/libOrvantis.so.partial
    COMMAND ${CMAKE_COMMAND} -E rename ${StageDir}/libOrvantis.so.partial ${StageDir}/libOrvantis.so
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ONNXRUNTIME_LIBRARY_PATH} ${StageDir}/libonnxruntime.so.1.20.1
    VERBATIM)
  add_custom_command(
    OUTPUT ${StageDir}/meta.json
           ${StageDir}/data/calibration.json
           ${StageDir}/data/config.json
           ${StageDir}/data/design_thresholds.json
           ${StageDir}/data/g.onnx
           ${StageDir}/data/version.json
    COMMAND ${VELMORA_FIXTURE_PYTHON} ${ORVANTIS_FIXTURE_SCRIPT} --library-dir ${StageDir}
            --ort ${StageDir}/libonnxruntime.so.1.20.1 --opencv $<TARGET_FILE:opencv_core>
    DEPENDS ${ORVANTIS_FIXTURE_SCRIPT}
    VERBATIM)
  add_custom_target(OrvantisStage ALL DEPENDS ${Library} ${StageDir}/meta.json)
  set_target_properties(${Library} PROPERTIES VELMORA_STAGED_LIBRARY ${StageDir}/libOrvantis.so)
  set(ORVANTIS_STAGED_LIBRARY ${StageDir}/libOrvantis.so CACHE INTERNAL "Staged libOrvantis.so")
endfunction()

# Test models with the contract's variations, generated once per build into OutDir (never
# committed); target OrvantisTestModels.
function(orvantis_test_models OutDir)
  set(Extra extra_input float16_output four_planes misnamed_output multiple_032 multiple_16 nan_output
            no_category no_metadata)
  list(TRANSFORM Extra PREPEND ${OutDir}/g_)
  list(TRANSFORM Extra APPEND .onnx)
  add_custom_command(
    OUTPUT ${OutDir}/g_good.onnx
    BYPRODUCTS ${Extra}
    COMMAND ${VELMORA_FIXTURE_PYTHON} ${ORVANTIS_FIXTURE_SCRIPT} --models ${OutDir}
    DEPENDS ${ORVANTIS_FIXTURE_SCRIPT}
    VERBATIM)
  add_custom_target(OrvantisTestModels DEPENDS ${OutDir}/g_good.onnx)
endfunction()
