# The neural denoiser's models in the NNEDenoiser plugin's staged Content folder: the trained spatial and
# spatial-temporal models committed under Tools/Models/denoiser/models (copied), and the stand-ins that
# tests need (generated at build time). Target NNEDenoiserModels builds them; NNE_DENOISER_MODEL_DIR
# names the folder.
include(VelmoraFixtures)
set(NNE_DENOISER_MODEL_SCRIPT ${CMAKE_SOURCE_DIR}/Tools/Fixtures/nne/make_nne_denoiser_models.py)
set(NNE_DENOISER_MODEL_DIR ${VELMORA_STAGE_DIR}/Engine/Plugins/NNE/NNEDenoiser/Content/Models)
set(NNE_DENOISER_TRAINED_DIR ${CMAKE_SOURCE_DIR}/Tools/Models/denoiser/models)
set(NNE_DENOISER_STAND_INS standin_spatial standin_temporal identity failing)
set(NNE_DENOISER_MODEL_FILES)
foreach(MODEL ${NNE_DENOISER_STAND_INS})
  list(APPEND NNE_DENOISER_MODEL_FILES ${NNE_DENOISER_MODEL_DIR}/${MODEL}.onnx)
endforeach()
add_custom_command(OUTPUT ${NNE_DENOISER_MODEL_FILES}
  COMMAND ${VELMORA_FIXTURE_PYTHON} ${NNE_DENOISER_MODEL_SCRIPT} --out ${NNE_DENOISER_MODEL_DIR}
  DEPENDS ${NNE_DENOISER_MODEL_SCRIPT}
  VERBATIM)
foreach(MODEL spatial temporal)
  add_custom_command(OUTPUT ${NNE_DENOISER_MODEL_DIR}/${MODEL}.onnx
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NNE_DENOISER_MODEL_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${NNE_DENOISER_TRAINED_DIR}/${MODEL}.onnx ${NNE_DENOISER_MODEL_DIR}/${MODEL}.onnx
    DEPENDS ${NNE_DENOISER_TRAINED_DIR}/${MODEL}.onnx
    VERBATIM)
  list(APPEND NNE_DENOISER_MODEL_FILES ${NNE_DENOISER_MODEL_DIR}/${MODEL}.onnx)
endforeach()
add_custom_target(NNEDenoiserModels ALL DEPENDS ${NNE_DENOISER_MODEL_FILES})
