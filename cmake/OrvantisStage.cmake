# Staging and generated fixtures of the map library, kept out of Orvantis/CMakeLists.txt.
include(VelmoraFixtures)

set(ORVANTIS_FIXTURE_SCRIPT ${CMAKE_SOURCE_DIR}/Tools/Fixtures/orvantis/make_orvantis_fixtures.py)
# The trained map network (Tools/Models/maps, retrained by ./run models maps); committed, never
# trained by the build.
set(ORVANTIS_TRAINED_MODEL ${CMAKE_SOURCE_DIR}/Tools/Models/maps/g.onnx)

# The runnable layout under StageDir: the library, ONNX Runtime beside it, and the data folder
# (meta.json, data/*.json and the trained data/g.onnx with its digests). Target OrvantisStage builds it; the cache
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
            --model trained --trained-model ${ORVANTIS_TRAINED_MODEL}
            --ort ${StageDir}/libonnxruntime.so.1.20.1 --opencv $<TARGET_FILE:opencv_core>
    DEPENDS ${ORVANTIS_FIXTURE_SCRIPT} ${ORVANTIS_TRAINED_MODEL}
    VERBATIM)
  add_custom_target(OrvantisStage ALL DEPENDS ${Library} ${StageDir}/meta.json)
  set_target_properties(${Library} PROPERTIES VELMORA_STAGED_LIBRARY ${StageDir}/libOrvantis.so)
  set(ORVANTIS_STAGED_LIBRARY ${StageDir}/libOrvantis.so CACHE INTERNAL "Staged libOrvantis.so")
endfunction()

# Test models with the contract's variations, generated once per build into OutDir (never
# committed), plus the trained model, a truncated copy of it and a file that is not ONNX;
# target OrvantisTestModels.
function(orvantis_test_models OutDir)
  set(Extra extra_input float16_output four_planes misnamed_output multiple_032 multiple_16 nan_output
            no_category no_metadata trained trained_truncated not_onnx)
  list(TRANSFORM Extra PREPEND ${OutDir}/g_)
  list(TRANSFORM Extra APPEND .onnx)
  add_custom_command(
    OUTPUT ${OutDir}/g_good.onnx
    BYPRODUCTS ${Extra}
    COMMAND ${VELMORA_FIXTURE_PYTHON} ${ORVANTIS_FIXTURE_SCRIPT} --models ${OutDir}
            --trained-model ${ORVANTIS_TRAINED_MODEL}
    DEPENDS ${ORVANTIS_FIXTURE_SCRIPT} ${ORVANTIS_TRAINED_MODEL}
    VERBATIM)
  add_custom_target(OrvantisTestModels DEPENDS ${OutDir}/g_good.onnx)
endfunction()

# Held-out procedural materials (a photograph and its true normal, height and roughness maps),
# generated at build time by the map training's own recipe with a seed training never uses.
# Target OrvantisTestMaterials; OutDir/<family>_photo.png and the maps beside it.
function(orvantis_test_materials OutDir Size Families)
  set(Script ${CMAKE_SOURCE_DIR}/Tools/Models/maps/make_heldout.py)
  string(REPLACE "," ";" FamilyList "${Families}")
  list(GET FamilyList 0 First)
  add_custom_command(
    OUTPUT ${OutDir}/${First}_photo.png
    COMMAND ${VELMORA_FIXTURE_PYTHON} ${Script} --out ${OutDir} --size ${Size} --families ${Families}
    DEPENDS ${Script} ${CMAKE_SOURCE_DIR}/Tools/Models/maps/materials.py
    VERBATIM)
  add_custom_target(OrvantisTestMaterials DEPENDS ${OutDir}/${First}_photo.png)
endfunction()
