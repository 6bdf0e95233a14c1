nuntio_add_test(nuntio_vocab_tests
  LABELS engine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VocabularyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FillTemplateTest.cpp
  LIBS nuntio_vocab)

# The catalogue belongs to the component's subsystem; it lives in nuntio_vocab because
# the engine's texts come from it.
nuntio_add_test(nuntio_catalogue_tests
  LABELS component
  SOURCES ${CMAKE_SOURCE_DIR}/tests/component/LanguagesTest.cpp
  LIBS nuntio_vocab)

# The real message boxes, answered by a timer (offscreen).
nuntio_add_test(nuntio_dialogs_widgets_tests
  LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DialogServiceWidgetsTest.cpp
  LIBS nuntio_dialogs_widgets
  TIMEOUT 60)
