lib check old.veskapi
