import * as RadixDialog from '@radix-ui/react-dialog';
import type { ReactNode } from 'react';

export interface DialogProps {
  open: boolean;
  /** Called with false when the user dismisses it (Escape, overlay click); absent makes it undismissable. */
  onOpenChange?: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  /**
   * "content" puts the focus on the dialog itself rather than its first
   * button, so a key pressed as it opens cannot trigger an action.
   */
  initialFocus?: 'first' | 'content';
  className?: string;
}

/**
 * A modal dialog on Radix: focus moves in and is trapped, Escape and the
 * overlay dismiss it unless the caller gives no `onOpenChange`.
 */
export function Dialog({
  open,
  onOpenChange,
  title,
  description,
  children,
  actions,
  initialFocus = 'first',
  className,
}: DialogProps) {
  const dismissable = onOpenChange !== undefined;
  const stop = (event: Event) => {
    if (!dismissable) event.preventDefault();
  };
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="o-dialog-overlay" />
        <RadixDialog.Content
          className={['o-dialog', className].filter(Boolean).join(' ')}
          onOpenAutoFocus={(event) => {
            if (initialFocus !== 'content') return;
            event.preventDefault();
            (event.currentTarget as HTMLElement | null)?.focus();
          }}
          onEscapeKeyDown={stop}
          onPointerDownOutside={stop}
          onInteractOutside={stop}
          {...(description ? {} : { 'aria-describedby': undefined })}
        >
          <RadixDialog.Title className="o-dialog-title">{title}</RadixDialog.Title>
          {description ? (
            <RadixDialog.Description className="o-dialog-description">{description}</RadixDialog.Description>
          ) : null}
          {children}
          {actions ? <div className="o-dialog-actions">{actions}</div> : null}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
