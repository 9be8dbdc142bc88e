# Every library the project uses, found once. Scripts/setup installs them all.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Test)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(Protobuf REQUIRED)            # before ONNX: its targets link protobuf::libprotobuf
find_package(ONNX REQUIRED)
find_package(Freetype REQUIRED)
find_package(Fontconfig REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih INIReader)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)    # plug-in bundles' Info.plist
# At run time only: /usr/bin/pkexec (package pkexec) runs the driver installation's helper.
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)   # the X desktop's compositor and tray colours
if(ORVELLA_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
  pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
  pkg_check_modules(AVFILTER REQUIRED IMPORTED_TARGET libavfilter)  # ffmpeg's chains, the video and audio baselines
endif()

# OpenCV: the three small -dev packages ship no CMake config, so import the libraries by hand
# (as -isystem, which keeps its deprecated-enum warnings out of our -Werror build).
find_package(OpenCV 4.6 QUIET COMPONENTS core imgproc dnn)
if(OpenCV_FOUND)
  set(ORVELLA_OPENCV_LIBS opencv_core opencv_imgproc opencv_dnn)
else()
  find_path(ORVELLA_OPENCV_INCLUDE_DIR opencv2/dnn.hpp PATH_SUFFIXES opencv4 REQUIRED)
  set(ORVELLA_OPENCV_LIBS)
  foreach(m core imgproc dnn)
    find_library(ORVELLA_OPENCV_${m}_LIB opencv_${m} REQUIRED)
    add_library(opencv::${m} SHARED IMPORTED)
    set_target_properties(opencv::${m} PROPERTIES IMPORTED_LOCATION "${ORVELLA_OPENCV_${m}_LIB}"
                          INTERFACE_INCLUDE_DIRECTORIES "${ORVELLA_OPENCV_INCLUDE_DIR}")
    list(APPEND ORVELLA_OPENCV_LIBS opencv::${m})
  endforeach()
endif()
