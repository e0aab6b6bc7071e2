# Installs the build into a scratch folder and checks that everything is
# where the program and the system look for it.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${SCRATCH}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${errors}")
endif()

set(libdirs ${SCRATCH}${PREFIX}/${LIBDIR}/kt6100)
# The program and everything it loads stand side by side.
foreach(name kt6100 proc_stop kt6100-hidcheck eni_base.so audio_probe.so libkt_os_base.so libkt_os.so
             libkt_os_ui.so)
  if(NOT EXISTS ${libdirs}/${name})
    message(FATAL_ERROR "missing ${libdirs}/${name}")
  endif()
endforeach()
foreach(path ${PREFIX}/bin/kt6100 ${PREFIX}/lib/udev/rules.d/70-kt6100.rules /etc/xdg/autostart/kt6100.desktop
             /etc/kt6100/registry.ini)
  if(NOT EXISTS ${SCRATCH}${path} AND NOT IS_SYMLINK ${SCRATCH}${path})
    message(FATAL_ERROR "missing ${path}")
  endif()
endforeach()
file(READ ${SCRATCH}${PREFIX}/lib/udev/rules.d/70-kt6100.rules rule)
if(NOT rule MATCHES "PROGRAM=\"${PREFIX}/${LIBDIR}/kt6100/kt6100-hidcheck %k\"")
  message(FATAL_ERROR "the udev rule does not name the installed checker: ${rule}")
endif()
file(READ ${SCRATCH}/etc/kt6100/registry.ini registry)
if(NOT registry MATCHES "\\[HKEY_LOCAL_MACHINE\\\\software\\\\skype\\\\rudir\\]")
  message(FATAL_ERROR "the registry file lacks the Skype key")
endif()
# The SIP gateway beside the program, and a registry file that starts it.
foreach(path ${PREFIX}/${LIBDIR}/kt6100/kt6100-sip ${PREFIX}/${LIBDIR}/kt6100/libkt6100-ctrl-guard.so
             ${PREFIX}/bin/kt6100-sip /etc/kt6100/registry-sip.ini)
  if(NOT EXISTS ${SCRATCH}${path} AND NOT IS_SYMLINK ${SCRATCH}${path})
    message(FATAL_ERROR "missing ${path}")
  endif()
endforeach()
file(READ ${SCRATCH}/etc/kt6100/registry-sip.ini sip)
if(NOT sip MATCHES "skypepath=${PREFIX}/${LIBDIR}/kt6100/kt6100-sip\n" OR NOT sip MATCHES "skypeimage=kt6100-sip\n")
  message(FATAL_ERROR "the SIP registry file does not name the installed gateway: ${sip}")
endif()
