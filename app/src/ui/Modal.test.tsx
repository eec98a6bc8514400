import { fireEvent, render, screen } from '@testing-library/react';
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
});
