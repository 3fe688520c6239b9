# The concentration trend: its record, window and status bar label, on QCustomPlot (Qt 6 build).
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
find_package(QCustomPlotQt6 REQUIRED)

add_library(olvenor_trend STATIC
  ${CMAKE_CURRENT_LIST_DIR}/reading_csv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reading_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settled_reading_label.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_band.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trend_window.cpp
)
target_include_directories(olvenor_trend PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(olvenor_trend PUBLIC olvenor_readings olvenor_protocol Qt6::Widgets
  QCustomPlotQt6::QCustomPlotQt6)
