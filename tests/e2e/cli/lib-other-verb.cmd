lib diff old.veskapi new.veskapi
