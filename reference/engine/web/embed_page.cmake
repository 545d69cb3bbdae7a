# cmake -DINPUT=page.html -DOUTPUT=page.inc -P embed_page.cmake: the file as one C++ raw string
# literal, for #include inside an expression.
file(READ ${INPUT} content)
set(delimiter "vdmpage")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains the raw string's end marker )${delimiter}\"")
endif()
file(WRITE ${OUTPUT}.tmp "R\"${delimiter}(${content})${delimiter}\"\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
