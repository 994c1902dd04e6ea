run -O0 imported_places/main.vesk
