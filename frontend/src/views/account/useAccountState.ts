import { useContext } from "react";
import { createStateContainer, useStateContainer } from "../../store/container";
import { AccountStoreContext, signedOutAccount, type AccountState } from "../../store/accountStore";

const idle = async () => {};
// The preview has no account service: its views read a store that is switched off and never changes.
const disabledAccount = createStateContainer<AccountState>(() => ({
  ...signedOutAccount,
  enabled: false,
  working: null,
  init: idle,
  refresh: idle,
  signIn: async () => null,
  cancelLogin: idle,
  signOut: async () => false,
  setFollow: idle,
  savePc: async () => false,
  renamePc: async () => false,
  deletePc: async () => false,
}));

/** The account store's state; in the preview a store that is switched off. */
export function useAccountState<U>(selector: (state: AccountState) => U): U {
  const store = useContext(AccountStoreContext);
  return useStateContainer(store ?? disabledAccount, selector);
}
