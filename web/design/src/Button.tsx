import { forwardRef, type ButtonHTMLAttributes } from 'react';

export type ButtonTone = 'default' | 'primary' | 'danger' | 'quiet';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  tone?: ButtonTone;
  size?: 'normal' | 'small';
}

/** A button; `type` defaults to "button" so no form is submitted by accident. */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { tone = 'default', size = 'normal', className, type = 'button', ...rest },
  ref,
) {
  const classes = ['o-button'];
  if (tone !== 'default') classes.push(`o-button-${tone}`);
  if (size === 'small') classes.push('o-button-small');
  if (className) classes.push(className);
  return <button ref={ref} type={type} className={classes.join(' ')} {...rest} />;
});
