tokens .
