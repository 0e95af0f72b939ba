# cmake -DINPUT=... -DOUTPUT=... -DHOST=... -P substitute_origin.cmake
# Points the page script's one service-origin constant at the configured service host.
file(READ "${INPUT}" text)
string(REGEX REPLACE "const SERVICE_ORIGIN = \"https://[^\"]*\";" "const SERVICE_ORIGIN = \"https://${HOST}\";"
       text "${text}")
file(WRITE "${OUTPUT}" "${text}")
