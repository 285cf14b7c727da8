# Stages one quarne_add_onefile() application, run as a build step:
#   cmake -Dinputs=INPUTS.cmake -Dmain_dll=DLL -P QuarneOnefileStage.cmake
# INPUTS.cmake sets stage, files and directories. The staging folder is made
# afresh, so a file removed from an input is gone from the package too.
include("${inputs}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY "${main_dll}" ${files} ${directories} DESTINATION "${stage}")
