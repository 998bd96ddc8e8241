# The neural denoiser's stand-in ONNX models, generated at build time into the NNEDenoiser plugin's
# staged Content folder. Target NNEDenoiserModels builds them; NNE_DENOISER_MODEL_DIR names the folder.
include(VelmoraFixtures)
set(NNE_DENOISER_MODEL_SCRIPT ${CMAKE_SOURCE_DIR}/Tools/Fixtures/nne/make_nne_denoiser_models.py)
set(NNE_DENOISER_MODEL_DIR ${VELMORA_STAGE_DIR}/Engine/Plugins/NNE/NNEDenoiser/Content/Models)
set(NNE_DENOISER_MODELS spatial temporal identity failing)
set(NNE_DENOISER_MODEL_FILES)
foreach(MODEL ${NNE_DENOISER_MODELS})
  list(APPEND NNE_DENOISER_MODEL_FILES ${NNE_DENOISER_MODEL_DIR}/${MODEL}.onnx)
endforeach()
add_custom_command(OUTPUT ${NNE_DENOISER_MODEL_FILES}
  COMMAND ${VELMORA_FIXTURE_PYTHON} ${NNE_DENOISER_MODEL_SCRIPT} --out ${NNE_DENOISER_MODEL_DIR}
  DEPENDS ${NNE_DENOISER_MODEL_SCRIPT}
  VERBATIM)
add_custom_target(NNEDenoiserModels ALL DEPENDS ${NNE_DENOISER_MODEL_FILES})
