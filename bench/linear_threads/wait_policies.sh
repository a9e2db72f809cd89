# Sourced by the wait-policy scripts: policy_env POLICY fills the array
# env_args with the `env` command that runs a program under POLICY
# (passive, active, default = the OpenMP runtime's own, spin:N =
# GOMP_SPINCOUNT=N), every other setting of the environment removed.
policy_env() {
  env_args=(env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u TRUX_WAIT_POLICY_CHOSEN)
  case "$1" in
    passive) env_args+=(OMP_WAIT_POLICY=passive) ;;
    active) env_args+=(OMP_WAIT_POLICY=active) ;;
    default) env_args+=(TRUX_WAIT_POLICY_CHOSEN=runtime) ;;
    spin:*) env_args+=(GOMP_SPINCOUNT="${1#spin:}") ;;
    *) echo "unknown policy $1" >&2; exit 2 ;;
  esac
}
