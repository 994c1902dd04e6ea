fmt --stdout -
