ast bom_crlf.vesk
