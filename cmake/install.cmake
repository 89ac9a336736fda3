# Installing (cmake --install, DESTDIR-aware) and packaging (cpack -G DEB).
# The clock: the program, its pictures, sounds and language files under share/tivorra/, its
#   launcher and its icon in the hicolor theme.
# The image library: its static libraries (the library and the platform layer under it) and a
#   shared library of them, its headers under include/tivorra/ (included as
#   "imaging/io/vavevodio.h"), a CMake package (find_package(TivorraImaging) gives
#   TivorraImaging::imaging, static, which carries Qt and every other library it links, and
#   TivorraImaging::imaging_shared) and pkg-config files (tivorra-imaging, tivorra-imaging-static,
#   tivorra-imaging-nowindows).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

file(STRINGS ${CMAKE_SOURCE_DIR}/app/clockversion.h ie_version_lines REGEX "kClockVersion(Major|Minor) = ")
string(REGEX REPLACE ".*Major = ([0-9]+).*" "\\1" ie_version_major "${ie_version_lines}")
string(REGEX REPLACE ".*Minor = ([0-9]+).*" "\\1" ie_version_minor "${ie_version_lines}")
set(IE_VERSION ${ie_version_major}.${ie_version_minor})

# ---- the clock ---------------------------------------------------------------------------------
install(TARGETS tivorra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT clock)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/app/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tivorra COMPONENT clock)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tivorra.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT clock)
# The manual page, compressed as man finds it (gzip -n: the same bytes at every build).
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/tivorra.1 ${CMAKE_BINARY_DIR}/packaging/tivorra.1 COPYONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/tivorra.1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tivorra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT clock)
# The sizes of kClockIconSizes (app/clockfiles.h), one PNG each.
set(IE_ICON_SIZES 16 22 24 32 48 64 128 256)
foreach(size ${IE_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/app/assets/images/icon/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME tivorra.png COMPONENT clock)
endforeach()

# ---- the image library -------------------------------------------------------------------------
set(IE_LIBRARY_TARGETS imaging platform_rtl platform_graphics platform_system platform_ui)
foreach(t ${IE_LIBRARY_TARGETS})
  # Installed under names of their own: libimaging.a alone would say nothing in /usr/lib.
  set_target_properties(${t} PROPERTIES OUTPUT_NAME tivorra_${t})
endforeach()
# The headers are C++20; a sanitizer build needs its runtime in every program that links it.
target_compile_features(imaging INTERFACE cxx_std_20)
if(IE_SANITIZE)
  target_link_options(imaging INTERFACE -fsanitize=address,undefined)
endif()
install(TARGETS ${IE_LIBRARY_TARGETS} EXPORT TivorraImagingTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tivorra)
# The stubs that stand for Qt in a program without the windowed parts (IE_WITHOUT_WINDOWED_PARTS,
# imaging/CMakeLists.txt); never part of the shared library, where the windowed parts call Qt.
set_target_properties(platform_qt_on_first_call PROPERTIES OUTPUT_NAME tivorra_platform_qt_on_first_call)
install(TARGETS platform_qt_on_first_call EXPORT TivorraImagingTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
foreach(dir imaging platform)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tivorra/${dir}
          COMPONENT dev FILES_MATCHING PATTERN "*.h")
endforeach()

# The shared library: the static ones whole, linked once more into libtivorra-imaging.so (their
# code is position-independent already, so nothing is compiled twice).
option(IE_SHARED_LIBRARY "Build and install the image library as a shared library too" ON)
if(IE_SHARED_LIBRARY)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/imaging_shared.cpp
       CONTENT "// libtivorra-imaging.so is the static libraries of the image library, whole.\n")
  add_library(imaging_shared SHARED ${CMAKE_BINARY_DIR}/packaging/imaging_shared.cpp)
  # Each archive whole, then the targets again for the libraries they link (CMake's
  # WHOLE_ARCHIVE feature refuses a library that also comes in plainly through another).
  set(ie_whole)
  foreach(t ${IE_LIBRARY_TARGETS})
    list(APPEND ie_whole $<TARGET_FILE:${t}>)
  endforeach()
  target_link_libraries(imaging_shared PRIVATE -Wl,--whole-archive ${ie_whole} -Wl,--no-whole-archive
                        ${IE_LIBRARY_TARGETS})
  # Every symbol resolved at link time, except in a clang fuzzing build: there the sanitizer
  # and coverage runtimes come with the harness executable, not with the library.
  if(NOT IE_FUZZ)
    target_link_options(imaging_shared PRIVATE -Wl,--no-undefined)
  endif()
  # What a program that includes the headers needs of its own: C++20 and Qt's headers.
  target_link_libraries(imaging_shared INTERFACE Qt6::Core Qt6::Gui Qt6::Widgets)
  target_compile_features(imaging_shared INTERFACE cxx_std_20)
  if(IE_SANITIZE)
    target_link_options(imaging_shared INTERFACE -fsanitize=address,undefined)
  endif()
  set_target_properties(imaging_shared PROPERTIES OUTPUT_NAME tivorra-imaging VERSION ${IE_VERSION}
                        SOVERSION ${ie_version_major})
  install(TARGETS imaging_shared EXPORT TivorraImagingTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tivorra)
endif()

# The libraries found through pkg-config, as the targets link them (PkgConfig::<prefix>): the
# package recreates each one, and the pkg-config file requires its module.
set(ie_pkg_prefixes)
set(ie_pkg_modules)
foreach(t ${IE_LIBRARY_TARGETS})
  get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
  string(REGEX MATCHALL "PkgConfig::[A-Za-z0-9_]+" found "${links}")
  foreach(f ${found})
    string(REPLACE "PkgConfig::" "" prefix ${f})
    if(NOT prefix IN_LIST ie_pkg_prefixes)
      list(APPEND ie_pkg_prefixes ${prefix})
      list(APPEND ie_pkg_modules ${${prefix}_MODULE_NAME})
    endif()
  endforeach()
endforeach()
set(IE_PKG_CHECKS "")
foreach(prefix ${ie_pkg_prefixes})
  string(APPEND IE_PKG_CHECKS
         "if(NOT TARGET PkgConfig::${prefix})\n  pkg_check_modules(${prefix} REQUIRED QUIET IMPORTED_TARGET ${${prefix}_MODULE_NAME})\nendif()\n")
endforeach()
set(IE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TivorraImaging)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TivorraImagingConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/TivorraImagingConfig.cmake INSTALL_DESTINATION ${IE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/TivorraImagingConfigVersion.cmake
  VERSION ${IE_VERSION} COMPATIBILITY SameMajorVersion)
install(EXPORT TivorraImagingTargets NAMESPACE TivorraImaging:: DESTINATION ${IE_CMAKE_DIR} COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/packaging/TivorraImagingConfig.cmake
        ${CMAKE_BINARY_DIR}/packaging/TivorraImagingConfigVersion.cmake DESTINATION ${IE_CMAKE_DIR} COMPONENT dev)

# The start-up order the library's link option names (imaging/CMakeLists.txt).
if(IE_LINKER_ORDERS_STARTUP)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/startup-order.ld DESTINATION ${CMAKE_INSTALL_LIBDIR}/tivorra-imaging
          COMPONENT dev)
  set(IE_PC_STARTUP_ORDER " -Wl,-T,\${libdir}/tivorra-imaging/startup-order.ld")
endif()

# pkg-config: tivorra-imaging for the shared library, tivorra-imaging-static for the static
# ones in link order, tivorra-imaging-nowindows for them without the windowed parts; each with
# the modules it needs (Qt, zlib and the rest).
set(IE_PC_STATIC_LIBS "")
foreach(t imaging platform_system platform_ui platform_graphics platform_rtl)
  string(APPEND IE_PC_STATIC_LIBS " -ltivorra_${t}")
endforeach()
set(ie_qt_modules Qt6Widgets Qt6Gui Qt6Core)
list(APPEND ie_pkg_modules ${ie_qt_modules} Qt6PrintSupport Qt6DBus zlib)
list(REMOVE_DUPLICATES ie_pkg_modules)
string(REPLACE ";" ", " IE_PC_REQUIRES_ALL "${ie_pkg_modules}")
set(ie_private_modules ${ie_pkg_modules})
list(REMOVE_ITEM ie_private_modules ${ie_qt_modules})
string(REPLACE ";" ", " IE_PC_REQUIRES_QT "${ie_qt_modules}")
string(REPLACE ";" ", " IE_PC_REQUIRES_PRIVATE "${ie_private_modules}")
set(IE_PC_SANITIZE "")
if(IE_SANITIZE)
  set(IE_PC_SANITIZE " -fsanitize=address,undefined")
endif()
# The prefix is found from the file's own place, so the file holds wherever the tree is installed
# (--prefix at install time, DESTDIR).
file(RELATIVE_PATH IE_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" IE_PC_PREFIX "${IE_PC_PREFIX}")
# tivorra-imaging-nowindows is the static libraries for a program without the windowed parts, as
# IE_WITHOUT_WINDOWED_PARTS links it (imaging/CMakeLists.txt): the stubs that load Qt on its first
# call stand for Qt, and --as-needed leaves out the Qt libraries the modules still name.
# The stubs call the platform layer's binder, so system and rtl come after them (each named
# once: pkg-config keeps only the last of a repeated flag).
set(IE_PC_NOWINDOWS_LIBS " -ltivorra_imaging -ltivorra_platform_ui -ltivorra_platform_graphics -Wl,--whole-archive")
string(APPEND IE_PC_NOWINDOWS_LIBS " -ltivorra_platform_qt_on_first_call -Wl,--no-whole-archive")
string(APPEND IE_PC_NOWINDOWS_LIBS " -ltivorra_platform_system -ltivorra_platform_rtl")
foreach(pc tivorra-imaging-static tivorra-imaging-nowindows)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/packaging/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()
# A program linked through tivorra-imaging finds the shared library where it was installed: in a
# folder the dynamic loader does not search by itself (any prefix but /usr, which Debian's
# package uses and where a program must carry no run path) the file adds one to its libdir. The
# prefix is the install's own (cmake --install --prefix), so the choice is made then.
if(IE_SHARED_LIBRARY)
  set(IE_PC_RPATH "")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/tivorra-imaging.pc.in ${CMAKE_BINARY_DIR}/packaging/tivorra-imaging.pc @ONLY)
  set(IE_PC_RPATH " -Wl,-rpath,\${libdir}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/tivorra-imaging.pc.in ${CMAKE_BINARY_DIR}/packaging/rpath/tivorra-imaging.pc
                 @ONLY)
  set(ie_system_libdirs "^/(usr/)?lib(64)?(/${CMAKE_LIBRARY_ARCHITECTURE})?/?$")
  install(CODE "
    cmake_path(SET ie_libdir NORMALIZE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    if(ie_libdir MATCHES \"${ie_system_libdirs}\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE FILES
           \"${CMAKE_BINARY_DIR}/packaging/tivorra-imaging.pc\")
    else()
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE FILES
           \"${CMAKE_BINARY_DIR}/packaging/rpath/tivorra-imaging.pc\")
    endif()" COMPONENT dev)
endif()

# ---- Debian packages (scripts/package, or cd build/<flavour> && cpack -G DEB) -------------------
# Three packages: tivorra (the clock; its library dependencies found by dpkg-shlibdeps),
# libtivorra-imaging1 (the shared library) and libtivorra-imaging-dev (the static libraries,
# headers, CMake package and pkg-config files; it depends on the development packages that hold
# the modules and Qt it links). A tree configured with the prefix /usr (as scripts/package does)
# puts the libraries in Debian's multiarch folder (GNUInstallDirs' lib/<triplet>).
set(CPACK_PACKAGE_NAME tivorra)
set(CPACK_PACKAGE_VERSION ${IE_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tivorra developers")
set(CPACK_PACKAGE_CONTACT "The Tivorra developers <tivorra@example.org>")
# No summary for all: cpack would put it before each package's own (CPACK_DEBIAN_<C>_DESCRIPTION,
# whose first line is the package's summary).
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tivorra.example.org/")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL clock dev)
if(IE_SHARED_LIBRARY)
  list(APPEND CPACK_COMPONENTS_ALL lib)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_CLOCK_PACKAGE_NAME tivorra)
set(CPACK_DEBIAN_CLOCK_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_CLOCK_PACKAGE_SHLIBDEPS ON)
# The canvas's default font family, which the dial's numerals and the dialogs are drawn in.
set(CPACK_DEBIAN_CLOCK_PACKAGE_DEPENDS "fonts-dejavu-core")
# Qt's own texts (message boxes, the colour and file dialogs) in the user's language.
set(CPACK_DEBIAN_CLOCK_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_CLOCK_DESCRIPTION "Desktop clock with an alarm
An analog and a digital clock with styles, backgrounds, translucency and
zoom, an alarm with a sound or a shutdown action, a calendar, and a
notification-area icon.")
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libtivorra-imaging${ie_version_major})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS ON)
# The shared library's shlibs file (programs built against it depend on this version or later),
# and an ldconfig trigger in place of maintainer scripts that call ldconfig; cpack writes those
# scripts for any library under /usr/lib, and deb_post_build.cmake takes them out again.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/deb/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_post_build.cmake)
set(CPACK_DEBIAN_LIB_DESCRIPTION "Raster image library of the Tivorra clock
Images in memory or temporary files, file formats, a view control and
processing: the shared library.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtivorra-imaging-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Raster image library of the Tivorra clock (development files)
Images in memory or temporary files, file formats, a view control and
processing: static libraries, headers, a CMake package and pkg-config
files.")
find_program(IE_DPKG dpkg)
# The libraries loaded on first use (cmake/lazylink.cmake) are not NEEDED entries, so
# dpkg-shlibdeps does not see them: the packages holding them, at the version built against, are
# named here. The shared library reaches all of them; the clock only those it calls (its MP3
# decoder and sound server, colour management for a dial with an ICC profile, the image codecs),
# not FFmpeg's or libcurl's, which only the library's media files and downloads open.
set(ie_clock_lazy_pattern "/lib(mpg123|pulse|lcms2|png16|turbojpeg|openjp2|deflate|z)[.-]")
set(ie_lazy_depends)
set(ie_clock_lazy_depends)
if(IE_DPKG)
  foreach(file ${IE_LAZY_PLATFORM_SYSTEM_FILES} ${IE_LAZY_IMAGING_FILES})
    execute_process(COMMAND ${IE_DPKG} -S ${file} OUTPUT_VARIABLE owner ERROR_QUIET)
    if(NOT owner AND file MATCHES "^/usr(/lib/.*)")
      # A package from before the merged /usr names the file under /lib (zlib1g does).
      execute_process(COMMAND ${IE_DPKG} -S ${CMAKE_MATCH_1} OUTPUT_VARIABLE owner ERROR_QUIET)
    endif()
    string(REGEX MATCH "^[^:]+" owner "${owner}")
    if(owner)
      execute_process(COMMAND dpkg-query -W -f=\${Version} ${owner} OUTPUT_VARIABLE version ERROR_QUIET)
      string(REGEX REPLACE "-[^-]*$" "" version "${version}")  # upstream version, any Debian revision
      set(dep ${owner})
      if(version)
        set(dep "${owner} (>= ${version})")
      endif()
      list(APPEND ie_lazy_depends "${dep}")
      if("/${file}" MATCHES "${ie_clock_lazy_pattern}")
        list(APPEND ie_clock_lazy_depends "${dep}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES ie_lazy_depends)
  list(REMOVE_DUPLICATES ie_clock_lazy_depends)
endif()
string(REPLACE ";" ", " ie_lazy_depends_text "${ie_lazy_depends}")
string(REPLACE ";" ", " ie_clock_lazy_depends_text "${ie_clock_lazy_depends}")
if(ie_clock_lazy_depends_text)
  string(APPEND CPACK_DEBIAN_CLOCK_PACKAGE_DEPENDS ", ${ie_clock_lazy_depends_text}")
endif()
if(ie_lazy_depends_text)
  set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS "${ie_lazy_depends_text}")
endif()
set(ie_dev_depends qt6-base-dev zlib1g-dev pkg-config)
if(IE_DPKG)
  foreach(module ${ie_pkg_modules} ${IE_LAZY_IMAGING_MODULES})
    execute_process(COMMAND pkg-config --variable=pcfiledir ${module} OUTPUT_VARIABLE pcdir
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(pcdir)
      execute_process(COMMAND ${IE_DPKG} -S ${pcdir}/${module}.pc OUTPUT_VARIABLE owner ERROR_QUIET)
      string(REGEX MATCH "^[^:]+" owner "${owner}")
      if(owner)
        list(APPEND ie_dev_depends ${owner})
      endif()
    endif()
  endforeach()
endif()
if(IE_SHARED_LIBRARY)
  list(APPEND ie_dev_depends "${CPACK_DEBIAN_LIB_PACKAGE_NAME} (= ${IE_VERSION}-1)")
endif()
list(REMOVE_DUPLICATES ie_dev_depends)
string(REPLACE ";" ", " CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ie_dev_depends}")
# Stripped: the packages are for users, whatever flavour the tree was built in.
set(CPACK_STRIP_FILES ON)
# In the packages only: each package's copyright file, made from the project's one licence text
# (LICENSE) in Debian's form, its changelog (gzip -n: the same bytes at every build) and its
# lintian overrides. They are components of their own (<component>_deb), grouped with their
# package's component below, so neither a plain install nor one of a component
# (cmake --install --component clock) writes Debian-named files.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE ie_license)
string(REGEX REPLACE "\n+$" "" ie_license "${ie_license}")
string(REGEX REPLACE "^[^\n]*Copyright[^\n]*\n\n" "" ie_license "${ie_license}")  # the notice is in Copyright:
string(REPLACE "\n\n" "\n.\n" ie_license "${ie_license}")
string(REPLACE "\n" "\n " IE_LICENSE_TEXT " ${ie_license}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
set(IE_LIBDIR ${CMAKE_INSTALL_LIBDIR})
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(IE_DEB_PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(doc ${CMAKE_BINARY_DIR}/packaging/doc/${IE_DEB_PACKAGE})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${doc}/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9nf ${doc}/changelog.Debian)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${IE_DEB_PACKAGE}
          COMPONENT ${component}_deb EXCLUDE_FROM_ALL)
  install(FILES ${doc}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${IE_DEB_PACKAGE}
          COMPONENT ${component}_deb EXCLUDE_FROM_ALL)
  # The packages are built outside Debian's archive: their first changelog entry has no bug
  # asking for them to close.
  set(IE_DEB_NO_ITP "# Built outside Debian's archive: no bug asks for the package.\n${IE_DEB_PACKAGE}: initial-upload-closes-no-bugs [usr/share/doc/${IE_DEB_PACKAGE}/changelog.Debian.gz:1]")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/deb/${component}.lintian-overrides
                 ${CMAKE_BINARY_DIR}/packaging/deb/${IE_DEB_PACKAGE} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/deb/${IE_DEB_PACKAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          COMPONENT ${component}_deb EXCLUDE_FROM_ALL)
  # One package per group, named as the component (CPACK_DEBIAN_<COMPONENT>_* name the group).
  set(CPACK_COMPONENT_${upper}_GROUP ${component})
  set(CPACK_COMPONENT_${upper}_DEB_GROUP ${component})
endforeach()
set(ie_deb_components ${CPACK_COMPONENTS_ALL})
list(TRANSFORM ie_deb_components APPEND _deb)
list(APPEND CPACK_COMPONENTS_ALL ${ie_deb_components})
# What the packages hold that the build makes: scripts/package builds this target alone (cpack
# builds nothing itself), and the package_targets test checks that it covers every installed file.
add_custom_target(package_files)
add_dependencies(package_files tivorra ${IE_LIBRARY_TARGETS} platform_qt_on_first_call)
if(IE_SHARED_LIBRARY)
  add_dependencies(package_files imaging_shared)
endif()
include(CPack)
