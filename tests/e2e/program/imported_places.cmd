run imported_places/main.vesk
