ast --full a.vesk
