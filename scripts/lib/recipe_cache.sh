# A prefix built once per machine, cached outside the work tree and keyed by a hash of its recipe
# (sourced by the scripts that build one): a finished prefix is reused, and runs that start together
# build it once, the later ones waiting on the cache's lock.
#
#   recipe_hash="$( { cat "${BASH_SOURCE[0]}"; c++ --version | head -1; } | recipe_cache_key)"
#   recipe_cache_open NAME "$recipe_hash"     # prints the prefix and exits when it is finished
#   ... build into "$prefix" ...
#   recipe_cache_finish                       # marks it finished

# The cache key of a recipe read from standard input.
recipe_cache_key() {
  sha256sum | cut -c1-16
}

# Sets `cache` (${XDG_CACHE_HOME:-~/.cache}/pemble/NAME) and `prefix` (the cache's folder for HASH).
# When that prefix is finished, prints it and ends the script; otherwise holds the cache's lock on
# descriptor 9 until the script ends, and ends the script the same way if another run finished the
# prefix while this one waited.
recipe_cache_open() {
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/pemble/$1"
  prefix="$cache/$2"
  recipe_cache_reuse
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  recipe_cache_reuse  # built by another run while this one waited
}

recipe_cache_reuse() {
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
  fi
}

# Marks the prefix finished: later runs reuse it.
recipe_cache_finish() {
  touch "$prefix/.complete"
}
