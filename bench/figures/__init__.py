"""The benchmark's figures, one module a concern; bench/measure.py runs them."""
