lib check old.veskapi new.veskapi
