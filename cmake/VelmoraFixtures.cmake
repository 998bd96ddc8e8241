# The interpreter that runs the fixture generators of Tools/Fixtures at build time: the system
# python3, whose packages (python3-onnx) Tools/install-deps.sh installs. One setting for every
# generator; override it to use another interpreter with the same packages.
set(VELMORA_FIXTURE_PYTHON /usr/bin/python3 CACHE FILEPATH "Interpreter of the build-time fixture generators")
