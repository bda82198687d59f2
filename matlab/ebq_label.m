%EBQ_LABEL placeholder
