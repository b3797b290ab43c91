# JUCE integration for Korvex.
#
# The JUCE modules are compiled exactly once, into the static library
# `korvex_juce`. Everything links that library: the VST3 plug-in (through
# korvex_add_vst3_plugin below), unit tests, benchmarks and command-line tools.
#
#   korvex_juce       STATIC  JUCE modules + the JUCE configuration flags.
#                             Consumers get JUCE's include paths (as SYSTEM),
#                             its compile definitions and its system libraries.
#   korvex_warnings   INTERFACE  strict warnings for our own targets.
#   korvex_add_vst3_plugin(<target> SOURCES ... [LIBRARIES ...])
#                             the VST3 bundle, built on top of korvex_juce.
#   korvex_add_lv2_plugin(<target> SOURCES ... URI ... [LIBRARIES ...])
#                             the LV2 bundle of the same plug-in, likewise.
#
# Why this is safe: juce_add_plugin() normally compiles the modules inside the
# plug-in's shared-code target, with the JucePlugin_* macros defined. Outside
# juce_audio_plugin_client, those macros only change behaviour in .cpp files
# (the AU-only parameter assert, the accessibility app name, iOS/AAX host
# helpers, the standalone splash check), never a class layout or an inline
# function we share, so building the modules without them is ODR-clean.
# JUCE_STANDALONE_APPLICATION is only read by the plug-in client itself.
# The flags that *do* shape headers (JUCE_PLUGINHOST_VST3, JUCE_WEB_BROWSER,
# DEBUG/NDEBUG, ...) are PUBLIC on korvex_juce, so every consumer, including
# the VST3 wrapper that juce_add_plugin compiles, sees the same values.
include_guard(GLOBAL)

# The Debian package only accepts its exact version, so don't ask for one.
find_package(JUCE CONFIG REQUIRED)

# Deliberately left out: juce_audio_formats (Debian's JUCE needs system
# FLAC/Vorbis for it), and juce_audio_utils / juce_dsp which depend on it;
# juce_audio_devices (ALSA) is only needed by those.
set(KORVEX_JUCE_MODULES
    juce_core
    juce_events
    juce_data_structures
    juce_graphics
    juce_gui_basics
    juce_gui_extra
    juce_audio_basics
    juce_audio_processors)

add_library(korvex_juce STATIC)
add_library(korvex::juce ALIAS korvex_juce)

# JUCE's module targets are INTERFACE libraries that carry the module .cpp
# files as INTERFACE_SOURCES. Linking them PRIVATE compiles those sources here
# and nowhere else; for a static library CMake still forwards their link
# requirements (zlib, freetype, pthread, dl, ...) to consumers as $<LINK_ONLY>,
# which does not carry sources. Never link juce::juce_* modules PUBLIC or into
# another target: that would compile (and link) a second copy of JUCE.
list(TRANSFORM KORVEX_JUCE_MODULES PREPEND "juce::" OUTPUT_VARIABLE _korvex_juce_module_targets)
target_link_libraries(korvex_juce
    PRIVATE
        ${_korvex_juce_module_targets}
        # URL/WebInputStream go through libcurl; PNG/JPEG decoding uses the
        # system libraries in Debian's repack.
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
unset(_korvex_juce_module_targets)

# JUCE configuration. These must be identical for the library and for every
# translation unit that includes a JUCE header, hence PUBLIC.
target_compile_definitions(korvex_juce
    PUBLIC
        JUCE_WEB_BROWSER=0            # we ship our own browser layer
        JUCE_USE_CURL=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        # VST3 hosting for our tools. The VST3 wrapper sees this flag and then
        # includes the SDK headers only, taking the SDK implementation from
        # this library, so plug-in and hosting code share one copy.
        JUCE_PLUGINHOST_VST3=1)

target_compile_features(korvex_juce PUBLIC cxx_std_20)

# JUCE's own sources aren't ours to fix (e.g. deprecated libcurl calls).
target_compile_options(korvex_juce PRIVATE -w)

# Sanitizer builds instrument JUCE like everything else but compile it unoptimised: its eight module
# units are the longest in the build, and optimising instrumented code takes most of their time
# (juce_gui_basics: about 180 s of CPU at -O1 with AddressSanitizer, 60 s at -O0). The tests spend
# little time in JUCE, so they barely notice.
if(KORVEX_SANITIZE)
    target_compile_options(korvex_juce PRIVATE -O0)
endif()

# Nor is this: JUCE's GIF decoder (juce_GIFLoader.cpp, getCode) copies buffer[-2] and buffer[-1] on its
# first refill, two bytes of the same object that only seed bits it then skips. The cursor of every
# external drag on X11 is such a GIF, so the sanitizer builds' bounds check would stop any test that
# drags; it stays off in JUCE's graphics module only.
if(KORVEX_SANITIZE STREQUAL "address")
    get_target_property(_korvex_juce_graphics_sources juce::juce_graphics INTERFACE_SOURCES)
    set_source_files_properties(${_korvex_juce_graphics_sources} PROPERTIES COMPILE_OPTIONS -fno-sanitize=bounds)
    unset(_korvex_juce_graphics_sources)
endif()

# Re-export what the (private) module targets give the compiler: include
# paths (as SYSTEM, so our warning flags don't fire inside JUCE headers) and
# the module definitions (JUCE_MODULE_AVAILABLE_*, JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED,
# DEBUG/NDEBUG, LINUX=1). The generator expressions read korvex_juce's own
# build properties, i.e. its PUBLIC/PRIVATE settings plus what the module
# targets pass on; this is the same trick juce_add_plugin uses for its wrappers.
# Consequence: a PRIVATE definition on korvex_juce reaches consumers too, so
# put every JUCE setting in the PUBLIC list above.
target_include_directories(korvex_juce SYSTEM INTERFACE
    "$<TARGET_PROPERTY:korvex_juce,INCLUDE_DIRECTORIES>")
target_compile_definitions(korvex_juce INTERFACE
    "$<TARGET_PROPERTY:korvex_juce,COMPILE_DEFINITIONS>")

# The plug-in is a shared object, so everything linked into it must be PIC,
# including our JUCE-free libraries. Default it on for every target created
# after this file is included (executables become PIE, Debian's default
# anyway); INTERFACE_POSITION_INDEPENDENT_CODE additionally covers targets
# defined before the include. Hidden visibility keeps JUCE (and the VST3
# SDK) symbols out of the plug-in's dynamic symbol table, as juce_add_plugin
# does for its own code.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set_target_properties(korvex_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    INTERFACE_POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# --------------------------------------------------------------------------
# Warnings for our own code. JUCE's headers come in via -isystem, so these
# don't fire inside them. -Werror is opt-in: -DKORVEX_WERROR=ON.
option(KORVEX_WERROR "Treat warnings in Korvex code as errors" OFF)

add_library(korvex_warnings INTERFACE)
add_library(korvex::warnings ALIAS korvex_warnings)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(korvex_warnings INTERFACE
        -Wall -Wextra -Wpedantic
        -Wnon-virtual-dtor
        # Flags a processor that overrides only the float processBlock();
        # add `using juce::AudioProcessor::processBlock;` to the class.
        -Woverloaded-virtual
        $<$<BOOL:${KORVEX_WERROR}>:-Werror>)
endif()

# --------------------------------------------------------------------------
# korvex_add_vst3_plugin(<target>
#     SOURCES <files...>            plug-in entry sources (createPluginFilter)
#     [LIBRARIES <targets...>]      our libraries the plug-in is made of
#     [PRODUCT_NAME <name>] [VERSION <x.y.z>] [PLUGIN_CODE <4cc>])
#
# Creates (juce_add_plugin naming):
#   <target>        static "shared code" library holding SOURCES; carries the
#                   JucePlugin_* definitions, so never link it from tests.
#   <target>_VST3   the module that becomes the bundle
#                   ${CMAKE_CURRENT_BINARY_DIR}/<target>_artefacts/<CONFIG>/VST3/<PRODUCT_NAME>.vst3
#   <target>_All    builds every format (only VST3 here).
function(korvex_add_vst3_plugin target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG
        ""
        "PRODUCT_NAME;VERSION;PLUGIN_CODE"
        "SOURCES;LIBRARIES")

    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "korvex_add_vst3_plugin: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "korvex_add_vst3_plugin: SOURCES is required")
    endif()
    if(NOT ARG_PRODUCT_NAME)
        set(ARG_PRODUCT_NAME "Korvex")
    endif()
    if(NOT ARG_VERSION)
        set(ARG_VERSION "1.1.1")
    endif()
    if(NOT ARG_PLUGIN_CODE)
        set(ARG_PLUGIN_CODE "Xy7z")
    endif()

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Korvex"
        VERSION "${ARG_VERSION}"
        PLUGIN_MANUFACTURER_CODE Krvx
        PLUGIN_CODE "${ARG_PLUGIN_CODE}"
        IS_SYNTH TRUE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        VST3_CATEGORIES Instrument Synth
        FORMATS VST3
        NEEDS_CURL TRUE
        NEEDS_WEB_BROWSER FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_sources(${target} PRIVATE ${ARG_SOURCES})

    # PUBLIC: the VST3 wrapper target links <target> and must see exactly
    # the same JUCE configuration as korvex_juce was built with.
    target_link_libraries(${target}
        PUBLIC  korvex_juce
        PRIVATE ${ARG_LIBRARIES} korvex_warnings)

    # Export nothing from the static libraries linked into the bundle (our
    # own code included, whatever its visibility): only the VST3 entry points,
    # which live in the wrapper's own object file, stay in the dynamic
    # symbol table.
    target_link_options(${target}_VST3 PRIVATE "LINKER:--exclude-libs,ALL")
endfunction()

# --------------------------------------------------------------------------
# korvex_add_lv2_plugin(<target>
#     SOURCES <files...>            plug-in entry sources (createPluginFilter)
#     URI <uri>                     the plug-in's LV2 URI (its UI's is <uri>:UI)
#     [LIBRARIES <targets...>]      our libraries the plug-in is made of
#     [PRODUCT_NAME <name>] [VERSION <x.y.z>] [PLUGIN_CODE <4cc>])
#
# The LV2 build of the same instrument, with a shared-code target of its own so that the VST3 module's
# stays exactly as it is. Creates:
#   <target>        static "shared code" library holding SOURCES (never link it from tests).
#   <target>_LV2    the module, in the bundle
#                   ${CMAKE_CURRENT_BINARY_DIR}/<target>_artefacts/<CONFIG>/LV2/<PRODUCT_NAME>.lv2
#                   next to the Turtle files (manifest, dsp, ui) that juce_lv2_helper writes after
#                   every link by loading the module and asking it to describe itself.
# Debian's JUCE package imports a prebuilt juce::juce_lv2_helper, which makes JUCE's own definition of
# that target fail: define a `juce_lv2_helper` executable target before calling this.
function(korvex_add_lv2_plugin target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG
        ""
        "PRODUCT_NAME;VERSION;PLUGIN_CODE;URI"
        "SOURCES;LIBRARIES")

    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "korvex_add_lv2_plugin: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_SOURCES OR NOT ARG_URI)
        message(FATAL_ERROR "korvex_add_lv2_plugin: SOURCES and URI are required")
    endif()
    if(NOT TARGET juce_lv2_helper)
        message(FATAL_ERROR "korvex_add_lv2_plugin: define the juce_lv2_helper executable first")
    endif()
    if(NOT ARG_PRODUCT_NAME)
        set(ARG_PRODUCT_NAME "Korvex")
    endif()
    if(NOT ARG_VERSION)
        set(ARG_VERSION "1.1.1")
    endif()
    if(NOT ARG_PLUGIN_CODE)
        set(ARG_PLUGIN_CODE "Xy7z")
    endif()

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Korvex"
        COMPANY_WEBSITE "https://korvex.invalid"
        VERSION "${ARG_VERSION}"
        PLUGIN_MANUFACTURER_CODE Krvx
        PLUGIN_CODE "${ARG_PLUGIN_CODE}"
        IS_SYNTH TRUE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        FORMATS LV2
        LV2URI "${ARG_URI}"
        NEEDS_CURL TRUE
        NEEDS_WEB_BROWSER FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_sources(${target} PRIVATE ${ARG_SOURCES})
    target_link_libraries(${target}
        PUBLIC  korvex_juce
        PRIVATE ${ARG_LIBRARIES} korvex_warnings)
    # Debian's JUCE checks for the URI before the wrapper includes the header that defines it, and then
    # falls back to the plug-in's name: give it to every unit of the plug-in up front.
    target_compile_definitions(${target} PUBLIC "JucePlugin_LV2URI=\"${ARG_URI}\"")
    # The module is <PRODUCT_NAME>.so, as LV2 bundles name theirs (a CMake module would be lib<name>.so).
    set_target_properties(${target}_LV2 PROPERTIES PREFIX "")
    # As for the VST3 module: nothing of the static libraries in the dynamic symbol table.
    target_link_options(${target}_LV2 PRIVATE "LINKER:--exclude-libs,ALL")
endfunction()
