view %f
