ast enums.vesk
