vantrel_bench(mail_mime SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail_mime_bench.cpp DEPS vantrel_mail)
