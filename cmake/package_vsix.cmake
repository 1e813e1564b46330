# Packages editors/vscode into OUTPUT with vsce (run by the corvel_vsix target).
if(NOT NODE OR NOT EXISTS "${VSCE}")
    message(FATAL_ERROR "The VS Code extension needs node and vsce (${VSCE}): "
        "run `bash scripts/setup.sh --tests`, then build corvel_vsix again.")
endif()
execute_process(
    COMMAND ${NODE} ${VSCE} package --no-dependencies --skip-license
            --allow-missing-repository --out ${OUTPUT}
    WORKING_DIRECTORY ${EXTENSION}
    INPUT_FILE /dev/null
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "vsce package failed (${result})")
endif()
