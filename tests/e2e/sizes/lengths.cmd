check %f
