# Imported targets for the dependencies Tools/install-deps.sh unpacks outside Debian's
# system folders (ONNX Runtime, earcut, Node.js 18 as a library).
# The environment variable wins and is remembered, so that cmake re-running itself from ninja
# (without the variable) keeps the same folder.
if(NOT "$ENV{VELMORA_THIRD_PARTY}" STREQUAL "")
  set(VELMORA_THIRD_PARTY_DIR "$ENV{VELMORA_THIRD_PARTY}" CACHE PATH "Folder of the fetched dependencies" FORCE)
endif()
set(VELMORA_THIRD_PARTY_DIR ${CMAKE_SOURCE_DIR}/build/third_party CACHE PATH "Folder of the fetched dependencies")

# ONNX Runtime: headers only; the library is opened with dlopen from this path.
set(ONNXRUNTIME_LIBRARY_PATH ${VELMORA_THIRD_PARTY_DIR}/onnxruntime/lib/libonnxruntime.so.1.20.1)
add_library(OnnxRuntime::Headers INTERFACE IMPORTED GLOBAL)
set_target_properties(OnnxRuntime::Headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_THIRD_PARTY_DIR}/onnxruntime/include)

add_library(Earcut::Earcut INTERFACE IMPORTED GLOBAL)
set_target_properties(Earcut::Earcut PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_THIRD_PARTY_DIR}/earcut/include)

set(LIBNODE_PREFIX ${VELMORA_THIRD_PARTY_DIR}/libnode/usr)
add_library(LibNode::LibNode SHARED IMPORTED GLOBAL)
set_target_properties(LibNode::LibNode PROPERTIES
  IMPORTED_LOCATION ${LIBNODE_PREFIX}/lib/x86_64-linux-gnu/libnode.so.108
  IMPORTED_SONAME libnode.so.108
  INTERFACE_INCLUDE_DIRECTORIES ${LIBNODE_PREFIX}/include/node
  INTERFACE_LINK_LIBRARIES uv
  INTERFACE_LINK_OPTIONS "-Wl,-rpath,${LIBNODE_PREFIX}/lib/x86_64-linux-gnu")
