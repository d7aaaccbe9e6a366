# The layers of the provider, low to high. Each layer is one static library of the
# folders named here and uses only the layers it names (and what they use in turn):
# a layer's sources see the headers of exactly those folders, so an include that goes
# up or sideways fails to compile, and tests/layers checks the sources against the same
# table. Hash sits beside keys: neither uses the other.
set(QZR_LAYERS platform sys encoding cryptoki auth keys hash provider)

set(QZR_LAYER_platform_FOLDERS platform)
set(QZR_LAYER_platform_USES "")
# The support trace's log sits with the system functions it writes through: every layer
# above may trace.
set(QZR_LAYER_sys_FOLDERS sys trace)
set(QZR_LAYER_sys_USES platform)
set(QZR_LAYER_encoding_FOLDERS encoding)
set(QZR_LAYER_encoding_USES sys)
set(QZR_LAYER_cryptoki_FOLDERS cryptoki)
set(QZR_LAYER_cryptoki_USES encoding)
# The PIN dialog's records are the interface it shares with the dialog library.
set(QZR_LAYER_auth_FOLDERS auth)
set(QZR_LAYER_auth_USES cryptoki)
set(QZR_LAYER_auth_INTERFACES pindialog)
set(QZR_LAYER_keys_FOLDERS keys operations)
set(QZR_LAYER_keys_USES auth)
set(QZR_LAYER_hash_FOLDERS hash)
set(QZR_LAYER_hash_USES encoding)
set(QZR_LAYER_provider_FOLDERS provider)
set(QZR_LAYER_provider_USES keys hash)

# The layers `layer` may use, itself included, into `out`.
function(qzr_layer_reach layer out)
  set(reach ${layer})
  foreach(used IN LISTS QZR_LAYER_${layer}_USES)
    qzr_layer_reach(${used} below)
    list(APPEND reach ${below})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(${out} ${reach} PARENT_SCOPE)
endfunction()
