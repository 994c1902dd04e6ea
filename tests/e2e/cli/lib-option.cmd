lib check old.veskapi new.veskapi --strict=1
