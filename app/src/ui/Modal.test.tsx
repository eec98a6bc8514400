import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Modal } from './Modal';

function open(onClose?: () => void) {
  render(
    <Modal onClose={onClose}>
      <h2>Liberar o espaço agora?</h2>
      <button>Cancelar</button>
    </Modal>,
  );
  const dialog = screen.getByRole('dialog');
  return { dialog, backdrop: dialog.parentElement! };
}

describe('Modal', () => {
  it('is a modal dialog inside a backdrop', () => {
    const { dialog, backdrop } = open();
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(dialog).toHaveClass('modal');
    expect(backdrop).toHaveClass('overlay');
  });

  it('closes on a click on the backdrop', () => {
    const onClose = vi.fn();
    fireEvent.click(open(onClose).backdrop);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('keeps clicks inside the box from reaching the backdrop', () => {
    const onClose = vi.fn();
    const { dialog } = open(onClose);
    fireEvent.click(dialog);
    fireEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
    fireEvent.click(screen.getByRole('heading'));
    expect(onClose).not.toHaveBeenCalled();
  });

  it('stays open on a backdrop click when the caller passed no onClose', () => {
    fireEvent.click(open().backdrop);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('keeps the focus with the dialog: the page behind is inert, and the opener gets the focus back', () => {
    function Page() {
      const [open, setOpen] = useState(false);
      const [step, setStep] = useState(1);
      return (
        <>
          <button onClick={() => setOpen(true)}>Abrir</button>
          {open && (
            <Modal>
              {step === 1 ? <button onClick={() => setStep(2)}>Seguir</button> : <p>Movendo…</p>}
              <button onClick={() => setOpen(false)}>Fechar</button>
            </Modal>
          )}
        </>
      );
    }
    const { container } = render(<Page />);
    const opener = screen.getByRole('button', { name: 'Abrir' });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement).toBe(dialog);
    expect(container).toHaveAttribute('inert');
    expect(dialog.closest('[inert]')).toBeNull();

    // the focused control goes with the step it belonged to: the box takes the focus back
    const next = screen.getByRole('button', { name: 'Seguir' });
    next.focus();
    fireEvent.click(next);
    expect(next.isConnected).toBe(false);
    expect(document.activeElement).toBe(dialog);

    fireEvent.click(screen.getByRole('button', { name: 'Fechar' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(container).not.toHaveAttribute('inert');
    expect(document.activeElement).toBe(opener);
  });
});
