# Runs soapcpp2 on a binding header: cmake -DSOAPCPP2=<soapcpp2> -DHEADER=<header> -DPREFIX=<prefix>
#   -DOUTDIR=<dir> [-DWSDL=ON] -P generate_binding.cmake
# The generated code and the patch step are tied to one generator release; anything else stops here.
# A generator warning also stops the build: it means the header does not say what it should.
set(VORN_GSOAP_VERSION 2.8.124)
execute_process(COMMAND ${SOAPCPP2} -V OUTPUT_VARIABLE version ERROR_VARIABLE version)
string(STRIP "${version}" version)
if(NOT version STREQUAL VORN_GSOAP_VERSION)
  message(FATAL_ERROR "soapcpp2 -V gives '${version}', the binding needs ${VORN_GSOAP_VERSION}")
endif()
file(REMOVE_RECURSE ${OUTDIR})
file(MAKE_DIRECTORY ${OUTDIR})
# -2 SOAP 1.2; -n -p<prefix> names the service functions, tables and files after the prefix;
# -t members carry xsi:type; -z2 a null member is written as absent and a nil member counts as present;
# -x -L no sample messages or library files; -w no WSDL or XSD, unless WSDL is on (<prefix>.wsdl).
set(wsdl_option -w)
if(WSDL)
  set(wsdl_option "")
endif()
execute_process(
  COMMAND ${SOAPCPP2} -2 -n -p${PREFIX} -t -z2 -x -L ${wsdl_option} -d ${OUTDIR} ${HEADER}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "soapcpp2 failed on ${HEADER}:\n${out}")
endif()
# Writing a WSDL of an rpc/encoded service, the generator notes for every operation that SOAP encoding
# is outside the WS-I Basic Profile; that is the service's chosen style, not a fault of the header.
string(REGEX REPLACE "Compliance warning: operation '[A-Za-z0-9_]+' is specific to SOAP encoding only and not compliant with WS-I Basic Profile 1\\.0a\n?"
       "" out "${out}")
string(TOLOWER "${out}" lower)
if(lower MATCHES "warning")
  message(FATAL_ERROR "soapcpp2 warned on ${HEADER}:\n${out}")
endif()
