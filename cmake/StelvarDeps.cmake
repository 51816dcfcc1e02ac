# Third-party libraries, each wrapped in an imported target named after what it is.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Qt5 REQUIRED COMPONENTS Core)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
find_package(ZLIB)

# The user-interface layers: Qt widgets with OpenGL, OpenGL/GLU, OpenAL for sound and
# AngelScript (with Debian's compiled add-ons) for the texture-scaling scripts. Found only
# here; the libraries below the user interface never link them.
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets OpenGL Svg Test)
find_package(OpenAL REQUIRED)
if(NOT TARGET stelvar::openal)
  add_library(stelvar::openal INTERFACE IMPORTED)
  set_target_properties(stelvar::openal PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${OPENAL_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${OPENAL_LIBRARY}")
endif()
find_path(ANGELSCRIPT_INCLUDE_DIR angelscript.h REQUIRED)
find_path(ANGELSCRIPT_ADDON_INCLUDE_DIR scriptbuilder.h PATH_SUFFIXES angelscript REQUIRED)
find_library(ANGELSCRIPT_LIBRARY angelscript REQUIRED)
find_library(ANGELSCRIPT_ADDON_LIBRARY angelscript-addon REQUIRED)
if(NOT TARGET stelvar::angelscript)
  add_library(stelvar::angelscript INTERFACE IMPORTED)
  # Debian builds the engine and its add-ons inside the AngelScript namespace.
  set_target_properties(stelvar::angelscript PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ANGELSCRIPT_INCLUDE_DIR};${ANGELSCRIPT_ADDON_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS AS_USE_NAMESPACE
    INTERFACE_LINK_LIBRARIES "${ANGELSCRIPT_ADDON_LIBRARY};${ANGELSCRIPT_LIBRARY}")
endif()
