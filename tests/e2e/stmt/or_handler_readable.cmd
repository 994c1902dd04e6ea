ast or_handler.vesk
